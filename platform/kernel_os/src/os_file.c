/* Firmware requests and file reads, served from directories the tests set. */
#include "os_internal.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Turns names into host paths below one of two configurable directories and serves them either as
   firmware blobs or as open file handles. The setters and resolve share the directory strings
   under file_lock, and resolve returns a separately allocated path, so the host I/O itself runs
   without the lock. Firmware is read completely into memory at request time and its host file
   closed, while a file handle keeps its descriptor until the close call. Failures are negative
   VESK codes, wrapped as error pointers by the open. */
static pthread_mutex_t file_lock = PTHREAD_MUTEX_INITIALIZER;
static char *firmware_dir, *file_root;

static void set_dir(char **slot, const char *dir)
{
    pthread_mutex_lock(&file_lock);
    /* The old string is freed under the lock because resolve may be reading it through the same
       slot. A NULL dir leaves the slot unset, and valid names then resolve to -VESK_ENOENT. */
    free(*slot);
    *slot = dir ? strdup(dir) : NULL;
    pthread_mutex_unlock(&file_lock);
}

void vesk_sim_set_firmware_dir(const char *dir) { set_dir(&firmware_dir, dir); }
void vesk_sim_set_file_root(const char *root) { set_dir(&file_root, root); }

void os_file_reset(void)
{
    set_dir(&firmware_dir, NULL);
    set_dir(&file_root, NULL);
}

/* A relative name stays below its directory only when no component is "..". */
static int has_parent_component(const char *name)
{
    const char *p = name;
    while (*p) {
        const char *end = strchr(p, '/');
        /* Whole components are compared, so "a/../b" is refused at its second component while
           "a..b", one component of length 4, passes. */
        size_t len = end ? (size_t)(end - p) : strlen(p);
        if (len == 2 && p[0] == '.' && p[1] == '.')
            return 1;
        if (!end)
            break;
        p = end + 1;
    }
    return 0;
}

/* The host path of a name under a directory; NULL with *err set when the
 * directory is unset or the name would leave it. */
static char *resolve(char *const *dir_slot, const char *name, int allow_absolute, int *err)
{
    if (!name || !*name || has_parent_component(name) || (!allow_absolute && name[0] == '/')) {
        *err = -VESK_EINVAL;
        return NULL;
    }
    pthread_mutex_lock(&file_lock);
    char *path = NULL;
    if (*dir_slot) {
        /* The 2 extra bytes are for a joining slash and the terminator: "/fw" with "a.bin" takes 3
           + 5 + 2 = 10 bytes. An absolute name brings its own slash and leaves one byte spare. */
        size_t n = strlen(*dir_slot) + strlen(name) + 2;
        path = malloc(n);
        if (path)
            snprintf(path, n, "%s%s%s", *dir_slot, name[0] == '/' ? "" : "/", name);
    }
    pthread_mutex_unlock(&file_lock);
    if (!path)
        *err = -VESK_ENOENT;
    return path;
}

struct vesk_firmware {
    size_t size;
    uint8_t *data;
};

int kt4n_vesk_request_firmware_direct(const struct vesk_firmware **fw, const char *name, struct vesk_device *dev)
{
    (void)dev;
    if (!fw)
        return -VESK_EINVAL;
    *fw = NULL;
    int err = 0;
    char *path = resolve(&firmware_dir, name, 0, &err);
    if (!path)
        return err;
    FILE *f = fopen(path, "rb");
    free(path);
    if (!f)
        return -VESK_ENOENT;
    struct vesk_firmware *w = os_alloc(sizeof(*w), 1, OS_ALLOC_OBJ);
    if (!w) {
        fclose(f);
        return -VESK_ENOMEM;
    }
    /* The buffer doubles as soon as it is full, so fread is not asked for zero bytes and taken to
       be at the end. A 10000-byte file grows it from 4096 to 8192 to 16384. An empty file succeeds
       with size 0 and a non-NULL buffer. */
    size_t cap = 4096;
    w->data = malloc(cap);
    size_t got;
    while (w->data && (got = fread(w->data + w->size, 1, cap - w->size, f)) > 0) {
        w->size += got;
        if (w->size == cap) {
            cap *= 2;
            uint8_t *grown = realloc(w->data, cap);
            if (!grown) {
                /* A failed realloc leaves the old block allocated, so it is freed here; the NULL
                   then ends the loop and selects the -VESK_ENOMEM path. */
                free(w->data);
                w->data = NULL;
            }
            else
                w->data = grown;
        }
    }
    fclose(f);
    if (!w->data) {
        os_free(w);
        return -VESK_ENOMEM;
    }
    *fw = w;
    return 0;
}

int kt4n_vesk_request_firmware(const struct vesk_firmware **fw, const char *name, struct vesk_device *dev)
{
    return kt4n_vesk_request_firmware_direct(fw, name, dev);
}

const void *kt4n_vesk_get_data(const struct vesk_firmware *fw) { return fw ? fw->data : NULL; }
size_t kt4n_vesk_get_size(const struct vesk_firmware *fw) { return fw ? fw->size : 0; }

void kt4n_vesk_release_firmware(const struct vesk_firmware *fw)
{
    if (!fw)
        return;
    /* The bytes came from malloc and the descriptor from os_alloc, so they go back through
       different functions, the bytes first because the descriptor holds their pointer. */
    free(fw->data);
    os_free(fw);
}

struct vesk_file {
    int fd;
};

struct vesk_file *kt4n_vesk_filp_open(const char *path, int flags, int mode)
{
    int err = 0;
    char *host = resolve(&file_root, path, 1, &err);
    if (!host)
        return kt4n_vesk_err_ptr(err);
    /* Read-write is tested before write-only, and with neither flag set the file opens read-only. */
    int hflags = (flags & VESK_O_RDWR) ? O_RDWR : (flags & VESK_O_WRONLY) ? O_WRONLY : O_RDONLY;
    if (flags & VESK_O_CREAT)
        hflags |= O_CREAT;
    if (flags & VESK_O_TRUNC)
        hflags |= O_TRUNC;
    if (flags & VESK_O_APPEND)
        hflags |= O_APPEND;
    int fd = open(host, hflags | O_CLOEXEC, mode);
    free(host);
    if (fd < 0)
        return kt4n_vesk_err_ptr(-VESK_ENOENT);
    struct vesk_file *f = os_alloc(sizeof(*f), 1, OS_ALLOC_OBJ);
    if (!f) {
        close(fd);
        return kt4n_vesk_err_ptr(-VESK_ENOMEM);
    }
    f->fd = fd;
    return f;
}

int kt4n_vesk_filp_close(struct vesk_file *file)
{
    if (kt4n_vesk_is_err_or_null(file))
        return -VESK_EINVAL;
    close(file->fd);
    os_free(file);
    return 0;
}

long kt4n_vesk_kernel_read(struct vesk_file *file, void *buf, size_t count, int64_t *pos)
{
    /* pread takes an explicit offset and leaves the descriptor's own position alone. Without pos,
       reading starts at 0. */
    ssize_t n = pread(file->fd, buf, count, pos ? *pos : 0);
    if (n < 0)
        return -VESK_EIO;
    if (pos)
        *pos += n;
    return n;
}

long kt4n_vesk_kernel_write(struct vesk_file *file, const void *buf, size_t count, int64_t *pos)
{
    ssize_t n = pwrite(file->fd, buf, count, pos ? *pos : 0);
    if (n < 0)
        return -VESK_EIO;
    /* The position advances by the bytes actually transferred, so a short write can be continued
       from *pos. */
    if (pos)
        *pos += n;
    return n;
}
