// SPDX-License-Identifier: GPL-2.0
/*
 * /dev/pexio of the virtual camera board: the peripheral I/O driver's requests as the camera's
 * kernel receives them, and the board behind them. The requests, records and results are
 * written out here from the driver's side; nothing is shared with the programs that call it.
 *
 * The board: GPIOs 0..127, each an input after reset with the line pulled high. The alarm
 * outputs (30, 31) are wired back to the active-low alarm inputs (28, 29): an input reads 0
 * while its output pin is an output driving 1, and 1 otherwise. An output pin reads back the
 * level it drives. The IR-cut motor takes the step count as the request's argument value.
 *
 * Parameters choose the board and its faults (insmod pexio.ko NAME=VALUE ...); their table,
 * with the forms each one reads, is in docs/board.md.
 * /proc/pexio lists every request received (milliseconds since load, request, record, result);
 * when it is full its last line says how many requests went unlisted.
 *
 * The IR-cut motor turns without the board's lock held, so that other requests go on meanwhile;
 * every wait for the lock or the motor ends on a signal.
 */
#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/ctype.h>
#include <linux/fs.h>
#include <linux/ioctl.h>
#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <linux/string.h>
#include <linux/delay.h>
#include <linux/uaccess.h>

/* Requests: type byte 'h', every size field 4 (a word), whatever the record's real size. */
#define PEXIO_GET_BOOT_PARMS _IOR('h', 0x01, __u32)
#define PEXIO_GPIO_GET _IOR('h', 0x0b, __u32)
#define PEXIO_GPIO_SET _IOW('h', 0x0c, __u32)
#define PEXIO_GPIO_DIR _IOW('h', 0x0d, __u32)
#define PEXIO_GPIO_DIR_OUT _IOW('h', 0x0e, __u32)
#define PEXIO_ICR_DAY _IOW('h', 0x31, __u32)
#define PEXIO_ICR_NIGHT _IOW('h', 0x32, __u32)

/* The GPIO requests' record: two native words. */
struct gpio_arg {
	__u32 pin;
	__u32 value;
};

/* The board parameter record: 256 bytes, little-endian fields at fixed offsets. */
#define BOOT_PARMS_SIZE 256
#define BP_BOARD_TYPE_HI 28 /* u16 */
#define BP_AUDIO_SUPPORT 86
#define BP_LOCAL_OUTPUT 93
#define BP_VIDEOIN_TYPE 94
#define BP_IR_SUPPORT 97
#define BP_WIFI_SUPPORT 98
#define BP_LENS_TYPE 99
#define BP_BOARD_TYPE_LO 100 /* u16 */
/* Bytes of the record that carry nothing the tools read. */
#define BP_FILL 0xee

#define NPINS 128
#define ICR_MAX_STEPS 1000
#define ICR_STEP_MS 5

static uint type = 0x2100e;
static ushort videoin, ir = 1, lens, wifi, audio = 1, local_output;
static bool present = true;
static char *stuck = "", *inverted = "", *seq = "", *loop = "28:30,29:31", *fail = "";
module_param(type, uint, 0444);
module_param(videoin, ushort, 0444);
module_param(ir, ushort, 0444);
module_param(lens, ushort, 0444);
module_param(wifi, ushort, 0444);
module_param(audio, ushort, 0444);
module_param(local_output, ushort, 0444);
module_param(present, bool, 0444);
module_param(stuck, charp, 0444);
module_param(inverted, charp, 0444);
module_param(seq, charp, 0444);
module_param(loop, charp, 0444);
module_param(fail, charp, 0444);

/* The parameters that are bytes of the parameter record. */
static const struct {
	const char *name;
	ushort *value;
} byte_params[] = {
	{ "videoin", &videoin }, { "ir", &ir },	      { "lens", &lens },
	{ "wifi", &wifi },	 { "audio", &audio }, { "local_output", &local_output },
};

enum read_mode { READ_LINE, READ_STUCK, READ_INVERTED, READ_SEQ };

#define SEQ_MAX 16
struct pin {
	bool output;
	u8 level;     /* driven level of an output */
	int wired_to; /* the output pin an active-low input follows, or -1 */
	enum read_mode mode;
	u32 stuck_level;
	u32 seq[SEQ_MAX];
	int seq_len, seq_next;
};

enum req { R_GET_BOOT_PARMS, R_GPIO_GET, R_GPIO_SET, R_GPIO_DIR, R_GPIO_DIR_OUT, R_ICR_DAY,
	   R_ICR_NIGHT, R_COUNT };
static const char *const req_names[R_COUNT] = {
	"GET_BOOT_PARMS", "GPIO_GET", "GPIO_SET", "GPIO_DIR",
	"GPIO_DIR_OUT", "ICR_DAY", "ICR_NIGHT",
};

#define RULES_MAX 8
#define WHICH_MAX 8
struct fail_rule {
	enum req req;
	int pin;     /* -1: any pin */
	int from;    /* N- form: from this call on; 0: not used */
	int which[WHICH_MAX];
	int nwhich;  /* 0 and from 0: every call */
	int counted; /* calls matched so far */
};

#define LOG_LINES 512
#define LOG_WIDTH 64

static struct pin pins[NPINS];
static struct fail_rule rules[RULES_MAX];
static int nrules;
static u8 boot_parms[BOOT_PARMS_SIZE];
static const char *filter_side = "unknown";
static char log_text[LOG_LINES][LOG_WIDTH];
static int log_count;
static unsigned long log_dropped;
static unsigned long loaded_at;
static DEFINE_MUTEX(board_lock);

static __printf(1, 2) void log_line(const char *fmt, ...)
{
	va_list ap;
	int n;

	if (log_count >= LOG_LINES) {
		log_dropped++;
		return;
	}
	n = scnprintf(log_text[log_count], LOG_WIDTH, "%u ",
		      jiffies_to_msecs(jiffies - loaded_at));
	va_start(ap, fmt);
	vscnprintf(log_text[log_count] + n, LOG_WIDTH - n, fmt, ap);
	va_end(ap);
	log_count++;
}

/* Does this call fail? Every rule for the request counts it; the first that fires wins. */
static bool call_fails(enum req req, int pin)
{
	bool fails = false;
	int i, k;

	for (i = 0; i < nrules; i++) {
		struct fail_rule *r = &rules[i];
		bool hit;

		if (r->req != req || (r->pin >= 0 && r->pin != pin))
			continue;
		r->counted++;
		hit = r->nwhich == 0 && r->from == 0;
		if (r->from > 0 && r->counted >= r->from)
			hit = true;
		for (k = 0; k < r->nwhich; k++)
			if (r->which[k] == r->counted)
				hit = true;
		fails = fails || hit;
	}
	return fails;
}

static u32 pin_reading(struct pin *p)
{
	u32 line;

	switch (p->mode) {
	case READ_STUCK:
		return p->stuck_level;
	case READ_SEQ: {
		u32 v = p->seq[p->seq_next];

		if (p->seq_next < p->seq_len - 1)
			p->seq_next++;
		return v;
	}
	case READ_INVERTED:
		return p->output ? !p->level : 1;
	case READ_LINE:
		break;
	}
	if (p->output)
		return p->level;
	line = 1; /* pulled high */
	if (p->wired_to >= 0 && pins[p->wired_to].output && pins[p->wired_to].level)
		line = 0;
	return line;
}

static long gpio_request(enum req req, unsigned long arg)
{
	struct gpio_arg ga;
	struct pin *p;

	if (copy_from_user(&ga, (void __user *)arg, sizeof(ga)))
		return -EFAULT;
	if (ga.pin >= NPINS) {
		log_line("%s pin=%u = -EINVAL", req_names[req], ga.pin);
		return -EINVAL;
	}
	p = &pins[ga.pin];
	if (call_fails(req, ga.pin)) {
		log_line("%s pin=%u value=%u = -EIO", req_names[req], ga.pin, ga.value);
		return -EIO;
	}
	switch (req) {
	case R_GPIO_GET:
		ga.value = pin_reading(p);
		if (copy_to_user((void __user *)arg, &ga, sizeof(ga)))
			return -EFAULT;
		break;
	case R_GPIO_SET:
		/* An input keeps the value in its latch; it drives it once it is an output. */
		p->level = ga.value != 0;
		break;
	case R_GPIO_DIR:
		p->output = false;
		break;
	case R_GPIO_DIR_OUT:
		p->output = true;
		break;
	default:
		return -ENOTTY;
	}
	log_line("%s pin=%u value=%u = 0", req_names[req], ga.pin, ga.value);
	return 0;
}

/* Called with the lock held; returns with it held, or without it after a signal (-EINTR). */
static long icr_request(enum req req, unsigned long steps)
{
	/* The count is the argument itself; an address passed by mistake is far too large. */
	if (steps == 0 || steps > ICR_MAX_STEPS) {
		log_line("%s steps=%lu = -EINVAL", req_names[req], steps);
		return -EINVAL;
	}
	if (call_fails(req, -1)) {
		log_line("%s steps=%lu = -EIO", req_names[req], steps);
		return -EIO;
	}
	mutex_unlock(&board_lock);
	if (msleep_interruptible(steps * ICR_STEP_MS) || mutex_lock_interruptible(&board_lock))
		return -EINTR;
	filter_side = req == R_ICR_DAY ? "day" : "night";
	log_line("%s steps=%lu = 0 filter=%s", req_names[req], steps, filter_side);
	return 0;
}

static long pexio_ioctl(struct file *f, unsigned int cmd, unsigned long arg)
{
	long rc;

	if (mutex_lock_interruptible(&board_lock))
		return -ERESTARTSYS;
	switch (cmd) {
	case PEXIO_GET_BOOT_PARMS:
		if (call_fails(R_GET_BOOT_PARMS, -1)) {
			rc = -EIO;
		} else {
			rc = copy_to_user((void __user *)arg, boot_parms, sizeof(boot_parms)) ?
				     -EFAULT : 0;
		}
		log_line("GET_BOOT_PARMS = %ld", rc);
		break;
	case PEXIO_GPIO_GET:
		rc = gpio_request(R_GPIO_GET, arg);
		break;
	case PEXIO_GPIO_SET:
		rc = gpio_request(R_GPIO_SET, arg);
		break;
	case PEXIO_GPIO_DIR:
		rc = gpio_request(R_GPIO_DIR, arg);
		break;
	case PEXIO_GPIO_DIR_OUT:
		rc = gpio_request(R_GPIO_DIR_OUT, arg);
		break;
	case PEXIO_ICR_DAY:
	case PEXIO_ICR_NIGHT:
		rc = icr_request(cmd == PEXIO_ICR_DAY ? R_ICR_DAY : R_ICR_NIGHT, arg);
		if (rc == -EINTR)
			return rc;
		break;
	default:
		log_line("0x%08x = -ENOTTY", cmd);
		rc = -ENOTTY;
	}
	mutex_unlock(&board_lock);
	return rc;
}

static int pexio_open(struct inode *inode, struct file *f)
{
	if (mutex_lock_interruptible(&board_lock))
		return -ERESTARTSYS;
	log_line("open");
	mutex_unlock(&board_lock);
	return 0;
}

static int pexio_release(struct inode *inode, struct file *f)
{
	mutex_lock(&board_lock);
	log_line("close");
	mutex_unlock(&board_lock);
	return 0;
}

static const struct file_operations pexio_fops = {
	.owner = THIS_MODULE,
	.open = pexio_open,
	.release = pexio_release,
	.unlocked_ioctl = pexio_ioctl,
	.llseek = noop_llseek,
};

static struct miscdevice pexio_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "pexio",
	.fops = &pexio_fops,
	.mode = 0666,
};

static int log_show(struct seq_file *m, void *v)
{
	int i;

	if (mutex_lock_interruptible(&board_lock))
		return -ERESTARTSYS;
	for (i = 0; i < log_count; i++)
		seq_printf(m, "%s\n", log_text[i]);
	if (log_dropped)
		seq_printf(m, "(log full after %d lines: %lu later requests not listed)\n",
			   LOG_LINES, log_dropped);
	mutex_unlock(&board_lock);
	return 0;
}

/* The length of the number at s: decimal, 0x hex or 0 octal, as the kernel's parsers read it. */
static size_t number_length(const char *s)
{
	if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && isxdigit(s[2]))
		return 2 + strspn(s + 2, "0123456789abcdefABCDEF");
	if (s[0] == '0')
		return strspn(s, "01234567");
	return strspn(s, "0123456789");
}

/* "N" from *s, then past it; false when there is no number or it does not fit 32 bits. */
static bool take_number(const char **s, u32 *out)
{
	char digits[19];
	size_t len = number_length(*s);

	if (len == 0 || len >= sizeof(digits))
		return false;
	memcpy(digits, *s, len);
	digits[len] = '\0';
	if (kstrtou32(digits, 0, out))
		return false;
	*s += len;
	return true;
}

static bool take_level(const char **s, u32 *out)
{
	return take_number(s, out) && *out <= 1;
}

static bool take_pin(const char **s, u32 *pin)
{
	return take_number(s, pin) && *pin < NPINS;
}

/* PIN:VALUE,... with a handler per item. */
static int parse_pin_list(const char *name, const char *s,
			  int (*item)(u32 pin, const char **rest))
{
	while (*s) {
		u32 pin;

		if (!take_pin(&s, &pin) || item(pin, &s))
			goto bad;
		if (*s == ',')
			s++;
		else if (*s)
			goto bad;
	}
	return 0;
bad:
	pr_err("%s: cannot read \"%s\"\n", name, s);
	return -EINVAL;
}

static int stuck_item(u32 pin, const char **s)
{
	if (**s != ':')
		return -EINVAL;
	(*s)++;
	pins[pin].mode = READ_STUCK;
	return take_level(s, &pins[pin].stuck_level) ? 0 : -EINVAL;
}

static int inverted_item(u32 pin, const char **s)
{
	pins[pin].mode = READ_INVERTED;
	return 0;
}

static int seq_item(u32 pin, const char **s)
{
	struct pin *p = &pins[pin];

	p->mode = READ_SEQ;
	p->seq_len = 0;
	if (**s != ':')
		return -EINVAL;
	do {
		(*s)++;
		if (p->seq_len == SEQ_MAX || !take_number(s, &p->seq[p->seq_len]))
			return -EINVAL;
		p->seq_len++;
	} while (**s == '/');
	return 0;
}

static int loop_item(u32 pin, const char **s)
{
	u32 out;

	if (**s != ':')
		return -EINVAL;
	(*s)++;
	if (!take_pin(s, &out))
		return -EINVAL;
	pins[pin].wired_to = out;
	return 0;
}

static int parse_fail(const char *s)
{
	while (*s) {
		struct fail_rule *r = &rules[nrules];
		size_t len = strcspn(s, "@#,");
		int i;

		if (nrules == RULES_MAX)
			goto bad;
		memset(r, 0, sizeof(*r));
		r->pin = -1;
		for (i = 0; i < R_COUNT; i++)
			if (strlen(req_names[i]) == len && !strncmp(s, req_names[i], len))
				break;
		if (i == R_COUNT)
			goto bad;
		r->req = i;
		s += len;
		if (*s == '@') {
			u32 pin;

			s++;
			if (!take_pin(&s, &pin))
				goto bad;
			r->pin = pin;
		}
		if (*s == '#') {
			do {
				u32 n;

				s++;
				if (r->nwhich == WHICH_MAX || !take_number(&s, &n) || n == 0 ||
				    n > INT_MAX)
					goto bad;
				if (*s == '-') {
					s++;
					r->from = n;
				} else {
					r->which[r->nwhich++] = n;
				}
			} while (*s == '/');
		}
		nrules++;
		if (*s == ',')
			s++;
		else if (*s)
			goto bad;
	}
	return 0;
bad:
	pr_err("fail: cannot read \"%s\"\n", s);
	return -EINVAL;
}

static int __init pexio_init(void)
{
	size_t b;
	int i, rc;

	BUILD_BUG_ON(PEXIO_GET_BOOT_PARMS != 0x80046801 || PEXIO_GPIO_GET != 0x8004680b ||
		     PEXIO_GPIO_SET != 0x4004680c || PEXIO_GPIO_DIR != 0x4004680d ||
		     PEXIO_GPIO_DIR_OUT != 0x4004680e || PEXIO_ICR_DAY != 0x40046831 ||
		     PEXIO_ICR_NIGHT != 0x40046832);
	BUILD_BUG_ON(sizeof(struct gpio_arg) != 8);

	for (b = 0; b < ARRAY_SIZE(byte_params); b++) {
		if (*byte_params[b].value > U8_MAX) {
			pr_err("%s=%u: a byte of the parameter record, 0 to 255\n",
			       byte_params[b].name, *byte_params[b].value);
			return -EINVAL;
		}
	}

	loaded_at = jiffies;
	for (i = 0; i < NPINS; i++)
		pins[i].wired_to = -1;
	if (strcmp(loop, "none") && parse_pin_list("loop", loop, loop_item))
		return -EINVAL;
	if (parse_pin_list("stuck", stuck, stuck_item) ||
	    parse_pin_list("inverted", inverted, inverted_item) ||
	    parse_pin_list("seq", seq, seq_item) || parse_fail(fail))
		return -EINVAL;

	memset(boot_parms, BP_FILL, sizeof(boot_parms));
	boot_parms[BP_BOARD_TYPE_HI] = (type >> 16) & 0xff;
	boot_parms[BP_BOARD_TYPE_HI + 1] = type >> 24;
	boot_parms[BP_BOARD_TYPE_LO] = type & 0xff;
	boot_parms[BP_BOARD_TYPE_LO + 1] = (type >> 8) & 0xff;
	boot_parms[BP_VIDEOIN_TYPE] = videoin;
	boot_parms[BP_IR_SUPPORT] = ir;
	boot_parms[BP_LENS_TYPE] = lens;
	boot_parms[BP_WIFI_SUPPORT] = wifi;
	boot_parms[BP_AUDIO_SUPPORT] = audio;
	boot_parms[BP_LOCAL_OUTPUT] = local_output;

	if (!proc_create_single("pexio", 0444, NULL, log_show))
		return -ENOMEM;
	if (!present)
		return 0;
	rc = misc_register(&pexio_dev);
	if (rc)
		remove_proc_entry("pexio", NULL);
	return rc;
}

static void __exit pexio_exit(void)
{
	if (present)
		misc_deregister(&pexio_dev);
	remove_proc_entry("pexio", NULL);
}

module_init(pexio_init);
module_exit(pexio_exit);
MODULE_DESCRIPTION("Peripheral I/O driver of the virtual camera board");
MODULE_LICENSE("GPL");
