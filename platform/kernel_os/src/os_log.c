/* Kernel log lines, kept for inspection, and show files. */
#include "os_internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Formats kernel-style messages and keeps them in a growing array that tests can count, search and
   read by index. The print functions end in log_add, which stores the level, an optional device
   pointer and a copy of the text under log_lock. Plain messages take their level from a marker
   inside the text, device messages from a separate argument. The show files at the end are
   independent of the log: each is a single string that grows with every print. */
struct log_line {
    int level;
    const struct vesk_device *dev;
    char *text;
};

static pthread_mutex_t log_lock = PTHREAD_MUTEX_INITIALIZER;
static struct log_line *lines;
static size_t nlines, caplines;
/* Kept outside log_lock and accessed with atomic operations instead. */
static unsigned stack_dumps;

/* Splits a leading "\001<digit>" level marker off text. */
static const char *strip_level(const char *text, int *level)
{
    /* "\0013text" gives level 3 and "text". Without a valid marker both the text and the caller's
       default level stay unchanged. */
    if (text[0] == '\001' && text[1] >= '0' && text[1] <= '7') {
        *level = text[1] - '0';
        return text + 2;
    }
    return text;
}

static void log_add(int level, const struct vesk_device *dev, const char *text)
{
    pthread_mutex_lock(&log_lock);
    /* Capacity goes from 256 to 512 and so on. Clearing the log keeps the array, so it grows again
       only past its earlier size. */
    if (nlines == caplines) {
        caplines = caplines ? caplines * 2 : 256;
        lines = realloc(lines, caplines * sizeof(*lines));
        if (!lines)
            abort();
    }
    lines[nlines].level = level;
    lines[nlines].dev = dev;
    /* The line owns this copy, since callers free their formatted string right after the call. */
    lines[nlines].text = strdup(text);
    nlines++;
    pthread_mutex_unlock(&log_lock);
    /* The echo uses the caller's text and runs after the unlock, so slow output does not hold up
       other loggers. A newline is added only where the text lacks one. */
    if (getenv("VESK_SIM_LOG_ECHO")) {
        size_t len = strlen(text);
        fprintf(stderr, "<%d>%s%s", level, text, len && text[len - 1] == '\n' ? "" : "\n");
    }
}

int kt4n_vesk_vprintk(const char *fmt, va_list ap)
{
    char *s = os_vformat(fmt, ap);
    int level = VESK_LOG_DEFAULT_LEVEL;
    const char *text = strip_level(s, &level);
    log_add(level, NULL, text);
    /* The returned length leaves out the two marker bytes. It is taken before the free because
       text points into s. */
    int n = (int)strlen(text);
    free(s);
    return n;
}

int kt4n_vesk_printk(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = kt4n_vesk_vprintk(fmt, ap);
    va_end(ap);
    return n;
}

int kt4n_vesk_trace_printk(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    /* Trace output goes into the same log as ordinary messages, level marker included. */
    int n = kt4n_vesk_vprintk(fmt, ap);
    va_end(ap);
    return n;
}

/* A device message at a level given as a digit string ("3"), with or
 * without the marker byte in front. */
static void dev_vlog(const char *level, const struct vesk_device *dev, const char *fmt, va_list ap)
{
    int lv = VESK_LOG_DEFAULT_LEVEL;
    if (level) {
        /* Both "3" and "\0013" select level 3; NULL or anything that does not start with 0 to 7
           keeps the default. A marker inside the message text is not stripped here. */
        const char *l = level[0] == '\001' ? level + 1 : level;
        if (l[0] >= '0' && l[0] <= '7')
            lv = l[0] - '0';
    }
    char *s = os_vformat(fmt, ap);
    log_add(lv, dev, s);
    free(s);
}

void kt4n_vesk_dev_printk(const char *level, const struct vesk_device *dev, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    dev_vlog(level, dev, fmt, ap);
    va_end(ap);
}

void veskdma_print(const char *level, struct vesk_device *dev, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    dev_vlog(level, dev, fmt, ap);
    va_end(ap);
}

void kt4n_vesk_dump_stack(void) { __atomic_add_fetch(&stack_dumps, 1, __ATOMIC_RELAXED); }

unsigned vesk_sim_stack_dumps(void) { return __atomic_load_n(&stack_dumps, __ATOMIC_RELAXED); }

size_t vesk_sim_log_count(void)
{
    pthread_mutex_lock(&log_lock);
    size_t n = nlines;
    pthread_mutex_unlock(&log_lock);
    return n;
}

int vesk_sim_log_level(size_t i)
{
    pthread_mutex_lock(&log_lock);
    /* An index past the end gives -1, which no stored level can be, as levels from text are 0 to
       7. */
    int l = i < nlines ? lines[i].level : -1;
    pthread_mutex_unlock(&log_lock);
    return l;
}

const char *vesk_sim_log_text(size_t i)
{
    pthread_mutex_lock(&log_lock);
    /* The pointer still belongs to the log and is valid until the log is cleared. Growing the
       array moves the entries but not their texts. */
    const char *t = i < nlines ? lines[i].text : NULL;
    pthread_mutex_unlock(&log_lock);
    return t;
}

const struct vesk_device *vesk_sim_log_dev(size_t i)
{
    pthread_mutex_lock(&log_lock);
    const struct vesk_device *d = i < nlines ? lines[i].dev : NULL;
    pthread_mutex_unlock(&log_lock);
    return d;
}

long vesk_sim_log_find_from(size_t from, const char *needle)
{
    long found = -1;
    pthread_mutex_lock(&log_lock);
    /* The search includes from itself, so to find the next match pass the previous result plus 1.
       A start past the end gives -1. */
    for (size_t i = from; i < nlines; i++)
        if (strstr(lines[i].text, needle)) {
            found = (long)i;
            break;
        }
    pthread_mutex_unlock(&log_lock);
    return found;
}

long vesk_sim_log_find(const char *needle) { return vesk_sim_log_find_from(0, needle); }

size_t vesk_sim_log_count_matching(const char *needle)
{
    size_t n = 0;
    pthread_mutex_lock(&log_lock);
    for (size_t i = 0; i < nlines; i++)
        if (strstr(lines[i].text, needle))
            n++;
    pthread_mutex_unlock(&log_lock);
    return n;
}

void vesk_sim_log_clear(void)
{
    pthread_mutex_lock(&log_lock);
    /* Texts handed out by vesk_sim_log_text become invalid here. */
    for (size_t i = 0; i < nlines; i++)
        free(lines[i].text);
    nlines = 0;
    pthread_mutex_unlock(&log_lock);
}

void os_log_reset(void)
{
    vesk_sim_log_clear();
    __atomic_store_n(&stack_dumps, 0, __ATOMIC_RELAXED);
}

/* ---- show files ---------------------------------------------------------- */

struct vesk_seq_file {
    char *text;
    size_t len;
};

struct vesk_seq_file *vesk_sim_seq_create(void)
{
    struct vesk_seq_file *s = calloc(1, sizeof(*s));
    if (!s)
        abort();
    /* Starts as an empty string rather than NULL, so the text can be read before anything is
       printed. */
    s->text = calloc(1, 1);
    return s;
}

int kt4n_vesk_seq_printf(struct vesk_seq_file *seq, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char *add = os_vformat(fmt, ap);
    va_end(ap);
    size_t n = strlen(add);
    /* The extra byte is for the terminator, which len does not count. Appending "cd" to "ab"
       allocates 2 + 2 + 1 = 5 bytes. */
    char *t = realloc(seq->text, seq->len + n + 1);
    if (!t)
        abort();
    /* Copying begins on the old terminator and brings the new one along. The realloc may move the
       string, so text fetched before a print must be fetched again. */
    memcpy(t + seq->len, add, n + 1);
    seq->text = t;
    seq->len += n;
    free(add);
    return 0;
}

const char *vesk_sim_seq_text(const struct vesk_seq_file *seq) { return seq->text; }

void vesk_sim_seq_destroy(struct vesk_seq_file *seq)
{
    if (seq) {
        free(seq->text);
        free(seq);
    }
}
