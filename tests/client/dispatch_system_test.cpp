// The installed camdiag under chosen start-up names against the simulated main application:
// exact frame bytes received, exact standard output, exit status as the shell sees it.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "client_peer.h"

namespace
{

// Each row of the four tables below is one complete run of camdiag: a command line, the output and
// exit status it must give, and the bytes the command port must receive. A single parameterised
// test starts a fresh peer, runs the program, and compares everything exactly, so a row also fails
// on extra output or extra bytes. Expected output is put together from the constants and helpers
// here, and expand replaces the usage marker just before the comparison. Several rows exist only
// to fix which of two rules is applied first.
const int REFUSED = 255; // exit status -1

// In expected output, "@U" stands for the usage text.
const std::string U = "@U";
// The rows that expect this text all give four arguments, which with the name makes an argc of 5.
// A row with another count could not reuse it unchanged. The usage text comes before it, and the
// exit status is still 0.
const std::string TOO_MANY = "dm365 argc is 5-----<App-TARMEKO>\n";
// The peer is started with the reply "ok", and the line end is added by camdiag after the reply.
// Seeing this text therefore shows that a request went out and was answered, which is why the rows
// that expect it also name a frame.
const std::string OK = "ok\n"; // the simulator answers "ok" in these tests
// Printed with status 255 when updateCamera gets no argument or three. With four arguments the
// common limit is applied first, so that row expects the general usage text and TOO_MANY with
// status 0 instead.
const std::string UPDATE_USAGE =
    "updateCamera usage:\n"
    "updateCamera APP : use this cmd to update APP in camera.\n"
    "updateCamera FPGA : use this cmd to update FPGA in camera.\n"
    "CAUTION: place update file in /dav0,eg:/dav0/KT7RM3045_APP.bin.\n";

// Lets a row name the long usage text by two characters and puts off the call to usage_text until
// the row is compared. For U + TOO_MANY the marker is found at index 0, the usage text is
// appended, and copying goes on at index 2 with the "d" of dm365. Inserted text is not searched
// again, and a row cannot expect a literal "@U" in the output.
std::string expand(const std::string &s)
{
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        // At the last character compare has just one character left to look at, so a lone "@" at
        // the end does not match and is copied like any other.
        if (s.compare(i, 2, "@U") == 0) {
            r += usage_text();
            // Steps over the "U"; the loop's own increment has passed only the "@".
            ++i;
        } else {
            r += s[i];
        }
    }
    return r;
}

// The 512 bytes cover the entire frame, not just the argument text: 12 bytes of header, then 4
// bytes and the text for each argument. A single argument may thus have 496 characters. The rows
// that expect this message also expect status 255 and nothing sent, so an oversized request is
// refused whole and not cut short.
std::string too_long(const char *name)
{
    return std::string(name) + ": arguments too long, a request frame holds at most 512 bytes\n";
}

// The name appears exactly as the program was started, path included: "./getIp" is printed in full
// and does not select getIp. An empty name and a start with no words at all give the same text,
// with nothing between "=" and the full stop. The result ends in the usage marker, so it has to go
// through expand before it is compared. An unknown name exits with status 0, not 255.
std::string input_error(const std::string &name)
{
    return "Input error argv[0]=" + name + ".\n" + U;
}

// One run and all that can be seen of it from outside. Output, status and sent bytes are separate
// fields because none follows from another: setGateway without an argument prints nothing, sends
// nothing and exits with 0, while setIp without one prints the usage text and exits with 255.
struct command_case {
    // Becomes the last part of the gtest name, so it must be made of letters, digits and
    // underscores and be unique within its table.
    const char *title;
    // The first word is the start-up name that selects the command, the rest are its arguments. A
    // longer name can still match: getIpAddress is served as getIp with code 12. Where one command
    // name begins another, the longer must win: printPartFile sends code 3, printPart code 2.
    // InquireFoo is accepted with code 83, but Inquire has only seven of the eight characters
    // needed and matches nothing.
    std::vector<std::string> argv;
    // The full standard output, line ends included. dm365 prints its own line before anything
    // else, so its rows put that line ahead of the reply or the usage text.
    std::string out;
    // The status as the parent process sees it, which keeps only the low eight bits, so -1 arrives
    // as 255. Zero does not mean that a request was sent: too many arguments, an unknown name and
    // setRtpLen without an argument all end with 0. Take the value for a new row from the
    // command's own rule, not from whether it prints an error.
    int status;
    // The exact bytes, zero bytes included, hence a std::string. The second value given to
    // arg_frame is the count field, normally argc with the name counted: setGateway with one
    // address has count 2. ReadSensor and WriteSensor send count 1, the latter joining its two
    // words as "12:34". IPZOOMDebug with five arguments sends count 6 but only the first text.
    // Arguments travel as typed: setPort 8000x passes its check as 8000, yet the frame carries
    // "8000x".
    std::string sent; // empty: nothing may reach the command port
};

// Holds no state of its own; it ties the one test body to the tables. Together the rows fix the
// order of the rules for a command such as setPort. Four arguments give the too-many message
// although "1" is also out of range. "1999" followed by 497 letters gives the range message
// although it is also too long. "8000" followed by the same letters passes the range check and
// only then meets the size limit.
class Command : public testing::TestWithParam<command_case>
{
};

TEST_P(Command, SendsPrintsAndExitsAsExpected)
{
    const command_case &c = GetParam();
    // Local to the test body, so the bytes compared below come from this row's run alone.
    camcore_peer peer;
    std::string why;
    // Stops the row here if the peer does not come up. Without a listener camdiag prints a connect
    // error and still exits with 0, which would look like a wrong reply.
    ASSERT_TRUE(peer.start({"--reply", "ok"}, why)) << why;
    run_result r = run_camdiag(c.argv);
    // A run that was cut off has no meaningful output or status, so the comparisons below are
    // skipped.
    ASSERT_FALSE(r.timed_out);
    // Checked apart from the status, so that a crash is reported as a signal and not only as a
    // wrong exit code.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, expand(c.out));
    EXPECT_EQ(r.status, c.status);
    // Both sides are turned into hex so that a mismatch can be read byte by byte. For rows with an
    // empty frame this is the check that a refused request never reached the port.
    EXPECT_EQ(hex(peer.sent()), hex(c.sent));
    EXPECT_EQ(r.err, "");
}

// Shared by all four tables. Without it gtest would name the rows by index, and inserting one
// would rename those after it.
std::string name_of(const testing::TestParamInfo<command_case> &i)
{
    return i.param.title;
}

// The longest single argument that fits and the first that does not: 12 + 4 + 496 is exactly 512,
// and 497 makes 513. With three arguments the overhead is 12 + 3 * 4 = 24, which leaves 488 for
// text, so 160 + 164 + 164 fits and one more character fails. WriteSensor counts its colon too:
// 247 + 1 + 248 is again 496. If the frame layout changes, these lengths must change with it.
const std::string S496(496, 's'), S497(497, 's');

// Start-up names and the classes of rows.
INSTANTIATE_TEST_SUITE_P(
    Matching, Command,
    testing::Values(
        command_case{"PlainFrame", {"getIp"}, OK, 0, plain_frame(12)},
        command_case{"LongerNameSelectsGetIp", {"getIpAddress"}, OK, 0, plain_frame(12)},
        command_case{"RelativePathMatchesNothing", {"./getIp"}, input_error("./getIp"), 0, ""},
        command_case{
            "AbsolutePathMatchesNothing", {"/usr/bin/getIp"}, input_error("/usr/bin/getIp"), 0, ""},
        command_case{"ShortNameMatchesNothing", {"getI"}, input_error("getI"), 0, ""},
        command_case{"EmptyName", {""}, input_error(""), 0, ""},
        command_case{"NoWordsAtAll", {}, input_error(""), 0, ""},
        command_case{"LongerNameFirst", {"printPartFile", "x"}, OK, 0, arg_frame(3, 2, {"x"})},
        command_case{"PlainIgnoresWords", {"printPart", "x"}, OK, 0, plain_frame(2)},
        command_case{"EightCharacterCompare", {"InquireFoo"}, OK, 0, plain_frame(83)},
        command_case{"EightCharactersNeeded", {"Inquire"}, input_error("Inquire"), 0, ""},
        command_case{"Help", {"help", "x"}, U, 0, ""},
        command_case{"CheckRs232WithArgument", {"check_rs232", "x"}, U, REFUSED, ""},
        command_case{"HighCode", {"showDefence"}, OK, 0, plain_frame(405)}),
    name_of);

// The common rules of argument requests, in their order, and the frame area's limit.
INSTANTIATE_TEST_SUITE_P(
    CommonRules, Command,
    testing::Values(
        command_case{"NoArgumentSendsNothing", {"setGateway"}, "", 0, ""},
        command_case{
            "OneArgument", {"setGateway", "192.168.1.1"}, OK, 0, arg_frame(14, 2, {"192.168.1.1"})},
        command_case{"ThreeArguments",
                     {"setGateway", "a", "b", "c"},
                     OK,
                     0,
                     arg_frame(14, 4, {"a", "b", "c"})},
        command_case{"FourArguments", {"setGateway", "a", "b", "c", "d"}, U + TOO_MANY, 0, ""},
        command_case{"TooManyBeforeOwnRule", {"setPort", "1", "2", "3", "4"}, U + TOO_MANY, 0, ""},
        command_case{"EmptyArgument", {"camCmd", ""}, OK, 0, arg_frame(49, 2, {""})},
        command_case{"TextAsTyped",
                     {"setIrcmd", " 100", "-0", "x y"},
                     OK,
                     0,
                     arg_frame(50, 4, {" 100", "-0", "x y"})},
        command_case{"FillsTheArea", {"setGateway", S496}, OK, 0, arg_frame(14, 2, {S496})},
        command_case{
            "TooLongForTheArea", {"setGateway", S497}, too_long("setGateway"), REFUSED, ""},
        command_case{
            "ThreeFillTheArea",
            {"setLBS", std::string(160, 'a'), std::string(164, 'b'), std::string(164, 'c')},
            OK,
            0,
            arg_frame(411, 4,
                      {std::string(160, 'a'), std::string(164, 'b'), std::string(164, 'c')})},
        command_case{
            "ThreeTooLong",
            {"setLBS", std::string(160, 'a'), std::string(164, 'b'), std::string(165, 'c')},
            too_long("setLBS"),
            REFUSED,
            ""},
        command_case{"HugeArgument",
                     {"setWlan", std::string(100000, 'w')},
                     too_long("setWlan"),
                     REFUSED,
                     ""},
        command_case{"CheckBeforeTheLimit",
                     {"setPort", "1999" + S497},
                     "port number should between [2000,65535]\n",
                     REFUSED,
                     ""},
        command_case{"LimitAfterAPassedCheck",
                     {"setPort", "8000" + S497},
                     too_long("setPort"),
                     REFUSED,
                     ""}),
    name_of);

// Every per-command rule: its pass, its failure message, its statuses.
INSTANTIATE_TEST_SUITE_P(
    Rules, Command,
    testing::Values(
        command_case{"SetIp",
                     {"setIp", "192.168.1.10:255.255.255.0"},
                     OK,
                     0,
                     arg_frame(13, 2, {"192.168.1.10:255.255.255.0"})},
        command_case{"SetIpMoreWordsUnchecked",
                     {"setIp", "1.2.3.4:5.6.7.8", "x"},
                     OK,
                     0,
                     arg_frame(13, 3, {"1.2.3.4:5.6.7.8", "x"})},
        command_case{"SetIpThreeDots", {"setIp", "192.168.1.10"}, U, REFUSED, ""},
        command_case{"SetIpEndsInDot", {"setIp", "1.2.3.4:5.6.7."}, U, REFUSED, ""},
        command_case{
            "SetIp32Characters", {"setIp", "......" + std::string(26, '1')}, U, REFUSED, ""},
        command_case{"SetIp31Characters",
                     {"setIp", "......" + std::string(25, '1')},
                     OK,
                     0,
                     arg_frame(13, 2, {"......" + std::string(25, '1')})},
        command_case{"SetIpNoArgument", {"setIp"}, U, REFUSED, ""},
        command_case{"SetRoute",
                     {"setRoute", "10.0.0.0:255.0.0.0"},
                     OK,
                     0,
                     arg_frame(16, 2, {"10.0.0.0:255.0.0.0"})},
        command_case{"SetRouteFails", {"setRoute", "10.0.0.0"}, U, REFUSED, ""},
        command_case{"SetPortLow",
                     {"setPort", "1999"},
                     "port number should between [2000,65535]\n",
                     REFUSED,
                     ""},
        command_case{"SetPortHigh",
                     {"setPort", "65536"},
                     "port number should between [2000,65535]\n",
                     REFUSED,
                     ""},
        command_case{"SetPortTop", {"setPort", "65535"}, OK, 0, arg_frame(15, 2, {"65535"})},
        command_case{"SetPortTrailing", {"setPort", "8000x"}, OK, 0, arg_frame(15, 2, {"8000x"})},
        command_case{"SetPortNoDigits",
                     {"setPort", "x8000"},
                     "port number should between [2000,65535]\n",
                     REFUSED,
                     ""},
        command_case{"SetPortNoArgument", {"setPort"}, U, REFUSED, ""},
        command_case{"SetMtu", {"setMtu", "100"}, OK, 0, arg_frame(25, 2, {"100"})},
        command_case{"SetMtuHigh",
                     {"setMtu", "1501"},
                     "mtu number should between [100,1500]\n",
                     REFUSED,
                     ""},
        command_case{"SetRectFrame", {"setRectFrame", "1"}, OK, 0, arg_frame(59, 2, {"1"})},
        command_case{
            "SetRectFrameEmptyReadsZero", {"setRectFrame", ""}, OK, 0, arg_frame(59, 2, {""})},
        command_case{"SetRectFrameFails",
                     {"setRectFrame", "2"},
                     "rectangle frame enable: 1---yes; 0---no! Please try again.\n",
                     REFUSED,
                     ""},
        command_case{"SetItsModeFails",
                     {"setItsMode", "-1"},
                     "restart its lib after changing scene: 1---yes; 0---no! Please try again.\n",
                     REFUSED,
                     ""},
        command_case{"SetItsModeNoArgument", {"setItsMode"}, U, REFUSED, ""},
        command_case{"SetV6ip",
                     {"setV6ip", "2000:1:2:3:4:5:6:7/64"},
                     OK,
                     0,
                     arg_frame(47, 2, {"2000:1:2:3:4:5:6:7/64"})},
        command_case{
            "SetV6ipShort", {"setV6ip", "fe80::1/64"}, OK, 0, arg_frame(47, 2, {"fe80::1/64"})},
        command_case{"SetV6ipNoSlash", {"setV6ip", "::1"}, U, REFUSED, ""},
        command_case{
            "SetV6ipOneColon", {"setV6ip", "1:2/64"}, "ip format is error\n" + U, REFUSED, ""},
        command_case{"SetV6ipNoArgument", {"setV6ip"}, U, REFUSED, ""},
        command_case{"SetRtpLen", {"setRtpLen", "16000"}, OK, 0, arg_frame(30, 2, {"16000"})},
        command_case{"SetRtpLenHigh",
                     {"setRtpLen", "16001"},
                     " ps packet length or main stream rtp packet length should between "
                     "[500,16000];\n",
                     REFUSED,
                     ""},
        command_case{"SetRtpLenNoArgument", {"setRtpLen"}, U, 0, ""},
        command_case{"SetRtpLenTwoArguments", {"setRtpLen", "1000", "1000"}, U, 0, ""},
        command_case{"SetPsLenLow",
                     {"setPsLen", "499"},
                     " ps packet length or main stream rtp packet length should between "
                     "[500,16000];\n",
                     REFUSED,
                     ""},
        command_case{"SetPsLen", {"setPsLen", "500"}, OK, 0, arg_frame(36, 2, {"500"})},
        command_case{"SetSubRtpLen", {"setSubRtpLen", "4000"}, OK, 0, arg_frame(32, 2, {"4000"})},
        command_case{"SetSubRtpLenLow",
                     {"setSubRtpLen", "249"},
                     "sub stream rtp packet length should between [250,4000].\n",
                     REFUSED,
                     ""},
        command_case{"SetPacketTypePs", {"setPacketType", "ps"}, OK, 0, arg_frame(34, 2, {"ps"})},
        command_case{
            "SetPacketTypeRtp", {"setPacketType", "rtp"}, OK, 0, arg_frame(34, 2, {"rtp"})},
        command_case{"SetPacketTypeFails",
                     {"setPacketType", "rtps"},
                     "packet type error! only 'ps' and 'rtp' can be used.\n",
                     REFUSED,
                     ""},
        command_case{"McuLearn", {"mcu_learn", "8"}, OK, 0, arg_frame(41, 2, {"8"})},
        command_case{"McuLearnHigh",
                     {"mcu_learn", "9"},
                     "TOOLCMD_MCU_START_LEARN set wireless_numb error.\n",
                     REFUSED,
                     ""},
        command_case{"SetAgingMode", {"setAgingMode", "0"}, OK, 0, arg_frame(43, 2, {"0"})},
        command_case{"SetAgingModeNegative",
                     {"setAgingMode", "-1"},
                     "Set aging_mode error(>=0).\n",
                     REFUSED,
                     ""},
        command_case{"SetAgingTime", {"setAgingTime", "10"}, OK, 0, arg_frame(45, 2, {"10"})},
        command_case{"SetAgingTimeClamped",
                     {"setAgingTime", "99999999999"},
                     OK,
                     0,
                     arg_frame(45, 2, {"99999999999"})},
        command_case{"SetAgingTimeLow",
                     {"setAgingTime", "9"},
                     "Set aging_time error(min 10).\n",
                     REFUSED,
                     ""},
        command_case{
            "SetRtcpStatus", {"setRtcpStatus", "anything"}, OK, 0, arg_frame(57, 2, {"anything"})},
        command_case{"SetRtcpStatusTwo", {"setRtcpStatus", "a", "b"}, U, 0, ""},
        command_case{
            "SetLowDelayMode", {"setLowDelayMode", "stop"}, OK, 0, arg_frame(60, 2, {"stop"})},
        command_case{"SetLowDelayModeFails",
                     {"setLowDelayMode", "Start"},
                     "low delay mode error! only 'start' and 'stop' can be used.\n",
                     REFUSED,
                     ""},
        command_case{"SetTempCtrlModeFails",
                     {"setTempCtrlMode", "3"},
                     "Set mode error.param:(0-2).\n",
                     REFUSED,
                     ""},
        command_case{"SetFanModeLowByte", {"setFanMode", "258"}, OK, 0, arg_frame(84, 2, {"258"})},
        command_case{"SetFanModeMinusOne",
                     {"setFanMode", "-1"},
                     "Set mode error.param:(0-2).\n",
                     REFUSED,
                     ""},
        // 2^32 + 1 keeps 1 in its low byte only without the 32-bit limit.
        command_case{"SetFanModeClampedFirst",
                     {"setFanMode", "4294967297"},
                     "Set mode error.param:(0-2).\n",
                     REFUSED,
                     ""},
        command_case{
            "SetFtpService", {"setFtpService", "start"}, OK, 0, arg_frame(68, 2, {"start"})},
        command_case{"SetFtpServiceFails",
                     {"setFtpService", "on"},
                     "Set ftp service error.Only 'start' and 'stop' can be used.\n",
                     REFUSED,
                     ""},
        command_case{
            "Serial485Release", {"setSerial485Status", "0"}, OK, 0, arg_frame(112, 2, {"0"})},
        command_case{
            "Serial485LowByte", {"setSerial485Status", "257"}, OK, 0, arg_frame(112, 2, {"257"})},
        command_case{"Serial485Fails",
                     {"setSerial485Status", "2"},
                     "parameters error only 0/1 can be used\n",
                     REFUSED,
                     ""},
        command_case{"Serial485ClampedFirst",
                     {"setSerial485Status", "4294967296"},
                     "parameters error only 0/1 can be used\n",
                     REFUSED,
                     ""},
        command_case{"Serial485NoArgument", {"setSerial485Status"}, U, 0, ""},
        command_case{"UpdateCamera", {"updateCamera", "APP"}, OK, 0, arg_frame(53, 2, {"APP"})},
        command_case{"UpdateCameraNoArgument", {"updateCamera"}, UPDATE_USAGE, REFUSED, ""},
        command_case{
            "UpdateCameraThree", {"updateCamera", "a", "b", "c"}, UPDATE_USAGE, REFUSED, ""},
        command_case{
            "UpdateCameraFour", {"updateCamera", "a", "b", "c", "d"}, U + TOO_MANY, 0, ""}),
    name_of);

// The special forms.
INSTANTIATE_TEST_SUITE_P(
    Special, Command,
    testing::Values(
        command_case{"DspStatusPlain", {"dspStatus"}, OK, 0, plain_frame(1)},
        command_case{"DspStatusArguments",
                     {"dspStatus", "a", "b", "c"},
                     OK,
                     0,
                     arg_frame(1, 4, {"a", "b", "c"})},
        command_case{"DspStatusFour", {"dspStatus", "a", "b", "c", "d"}, "", 0, ""},
        command_case{"ResetPasswdPlain", {"resetPasswd"}, OK, 0, plain_frame(19)},
        command_case{"ResetPasswdArgument", {"resetPasswd", "x"}, OK, 0, arg_frame(19, 2, {"x"})},
        command_case{"ResetPasswdFour", {"resetPasswd", "a", "b", "c", "d"}, U + TOO_MANY, 0, ""},
        command_case{"GetQpPlain", {"getQP"}, OK, 0, plain_frame(107)},
        command_case{"GetQpArguments", {"getQP", "x", "y"}, OK, 0, arg_frame(107, 3, {"x", "y"})},
        command_case{"Dm365Alone", {"dm365"}, "dm365 ------<camdiag-qv>\n", 0, ""},
        command_case{"Dm365Argument",
                     {"dm365", "x"},
                     "dm365 ------<camdiag-qv>\n" + OK,
                     0,
                     arg_frame(21, 2, {"x"})},
        command_case{"Dm365Four",
                     {"dm365", "a", "b", "c", "d"},
                     "dm365 ------<camdiag-qv>\n" + U + TOO_MANY,
                     0,
                     ""},
        command_case{"OutputOpenWithoutTerminal",
                     {"outputOpen", "x"},
                     "can not get ttyname errno=25\n",
                     REFUSED,
                     ""},
        command_case{"ReadSensor", {"ReadSensor", "0x12"}, OK, 0, arg_frame(100, 1, {"0x12"})},
        command_case{"ReadSensorNone", {"ReadSensor"}, U, 0, ""},
        command_case{"ReadSensorTwo", {"ReadSensor", "a", "b"}, U, 0, ""},
        command_case{
            "WriteSensor", {"WriteSensor", "12", "34"}, OK, 0, arg_frame(101, 1, {"12:34"})},
        command_case{
            "WriteSensorEmptyFirst", {"WriteSensor", "", "b"}, OK, 0, arg_frame(101, 1, {":b"})},
        command_case{"WriteSensorOne", {"WriteSensor", "a"}, U, 0, ""},
        command_case{"WriteSensorThree", {"WriteSensor", "a", "b", "c"}, U, 0, ""},
        command_case{"WriteSensorFillsTheArea",
                     {"WriteSensor", std::string(247, 'a'), std::string(248, 'b')},
                     OK,
                     0,
                     arg_frame(101, 1, {std::string(247, 'a') + ":" + std::string(248, 'b')})},
        command_case{"WriteSensorTooLong",
                     {"WriteSensor", std::string(248, 'a'), std::string(248, 'b')},
                     too_long("WriteSensor"),
                     REFUSED,
                     ""},
        command_case{"WriteSensorHuge",
                     {"WriteSensor", std::string(70000, 'a'), "b"},
                     too_long("WriteSensor"),
                     REFUSED,
                     ""},
        command_case{"IpzoomDebug", {"IPZOOMDebug", "x"}, OK, 0, arg_frame(204, 2, {"x"})},
        command_case{"IpzoomDebugCountsAllSendsFirst",
                     {"IPZOOMDebug", "a", "b", "c", "d", "e"},
                     OK,
                     0,
                     arg_frame(204, 6, {"a"})},
        command_case{"IpzoomDebugNoArgument", {"IPZOOMDebug"}, U, 0, ""},
        command_case{
            "IpzoomDebugTooLong", {"IPZOOMDebug", S497}, too_long("IPZOOMDebug"), REFUSED, ""},
        command_case{"McuStateNone", {"getMcuStateInfo"}, "", 0, ""},
        command_case{"McuStateOne", {"getMcuStateInfo", "a"}, OK, 0, arg_frame(106, 2, {"a"})},
        command_case{
            "McuStateTwo", {"getMcuStateInfo", "a", "b"}, OK, 0, arg_frame(106, 3, {"a", "b"})},
        command_case{"McuStateThree", {"getMcuStateInfo", "a", "b", "c"}, "", 0, ""},
        command_case{"GetDebugPlain", {"getDebug"}, OK, 0, plain_frame(39)},
        command_case{"DebugLogPlain", {"debugLog"}, OK, 0, plain_frame(40)}),
    name_of);

} // namespace

// Written out here because register_private_network has to run before the first test, which
// gtest's ready-made main would not do.
int main(int argc, char **argv)
{
    // Takes both by address because gtest removes its own flags from the command line, and it must
    // come before RUN_ALL_TESTS.
    testing::InitGoogleTest(&argc, argv);
    register_private_network();
    // The result has to be returned: it is nonzero when a test failed, and the exit status is how
    // a caller learns of it.
    return RUN_ALL_TESTS();
}
