#!/usr/bin/env python3
"""Checks a ptstation JUnit report with a real XML parser and prints one line per test case:
name, outcome (pass, fail, error, skipped) and message, tab-separated. With --log, also
checks that the transcript is UTF-8 and that each of its lines is a header or a timed entry.
Exit status 1 and the problem on standard error when anything does not hold."""
import re
import sys
import xml.etree.ElementTree as ET


def fail(why):
    print("junit_check: " + why, file=sys.stderr)
    sys.exit(1)


def count(node, name):
    try:
        return int(node.get(name))
    except (TypeError, ValueError):
        fail("%s has no whole number %s" % (node.tag, name))


def main():
    args = sys.argv[1:]
    log = None
    if len(args) == 3 and args[1] == "--log":
        log = args[2]
    elif len(args) != 1:
        fail("usage: junit_check.py REPORT [--log TRANSCRIPT]")
    try:
        root = ET.parse(args[0]).getroot()
    except (ET.ParseError, OSError) as e:
        fail("not a well-formed report: %s" % e)
    if root.tag != "testsuites":
        fail("root element is %s" % root.tag)
    suites = root.findall("testsuite")
    if len(suites) != 1:
        fail("%d test suites" % len(suites))
    suite = suites[0]
    cases = suite.findall("testcase")
    seen = {"failure": 0, "error": 0, "skipped": 0}
    lines = []
    for c in cases:
        if not c.get("name") or not c.get("classname"):
            fail("a test case without name or classname")
        try:
            if float(c.get("time")) < 0:
                fail("negative time")
        except (TypeError, ValueError):
            fail("test case %s has no time" % c.get("name"))
        marks = [e for e in c if e.tag in seen]
        if len(marks) > 1:
            fail("test case %s has %d outcomes" % (c.get("name"), len(marks)))
        outcome, message = "pass", ""
        if marks:
            seen[marks[0].tag] += 1
            outcome = {"failure": "fail", "error": "error", "skipped": "skipped"}[marks[0].tag]
            message = marks[0].get("message") or ""
            if not message:
                fail("test case %s: %s without a message" % (c.get("name"), marks[0].tag))
        lines.append("%s\t%s\t%s" % (c.get("name"), outcome, message))
    for node in (root, suite):
        if count(node, "tests") != len(cases):
            fail("%s says %s tests, holds %d" % (node.tag, node.get("tests"), len(cases)))
        for attr, tag in (("failures", "failure"), ("errors", "error"), ("skipped", "skipped")):
            if count(node, attr) != seen[tag]:
                fail("%s says %s %s, holds %d" % (node.tag, node.get(attr), attr, seen[tag]))
    if suite.find("properties/property[@name='board']") is None:
        fail("no board property")
    if log is not None:
        try:
            text = open(log, "rb").read().decode("utf-8")
        except (OSError, UnicodeDecodeError) as e:
            fail("transcript: %s" % e)
        timed = re.compile(r"^\d\d:\d\d:\d\d\.\d{3} \+\d+\.\d{3} [<>*] ")
        for n, line in enumerate(text.split("\n")[:-1], 1):
            if not line.startswith("# ") and not timed.match(line):
                fail("transcript line %d: %r" % (n, line))
    print("\n".join(lines))


main()
