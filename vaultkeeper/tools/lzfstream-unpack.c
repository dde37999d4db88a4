/* lzfstream-unpack: unpacks a batch download stream with liblzf alone.
 *
 *   lzfstream-unpack STREAM LISTFILE DIR
 *
 * STREAM holds the raw stream bytes, LISTFILE the request's entries (one per line, "path"
 * or "path|hash|offset"). Entry n is written to DIR followed by line n's path: a file with
 * its data (a resumed entry continues the file already there at the offset), a folder is
 * created and its listing printed as "listing N D|F SIZE MTIME NAME" lines. An entry that
 * fails prints "error N TEXT". Exits 0 when the stream is whole and holds one entry per
 * line, 1 on a damaged stream or a write failure, 2 on a usage error.
 *
 * Records: u8 type, u16 little-endian length, payload. Type bits: 0x01 raw, 0x02 LZF,
 * 0x04 first record of an entry (alone: end of stream), 0x08 folder listing, 0x10 resumed,
 * 0x80 error text. An error without 0x04 belongs to the entry in progress.
 */
#include <errno.h>
#include <fcntl.h>
#include <lzf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define MAX_BLOCK 64512
#define MAX_ENTRIES 100000

static char **entries;
static int entry_count;

static int read_whole(const char *path, unsigned char **data, size_t *size)
{
    FILE *f = fopen(path, "rb");
    size_t capacity = 65536, used = 0;
    unsigned char *buffer;
    if (!f)
        return -1;
    buffer = malloc(capacity);
    while (buffer) {
        size_t n;
        if (used == capacity) {
            unsigned char *bigger = realloc(buffer, capacity * 2);
            if (!bigger) {
                free(buffer);
                buffer = NULL;
                break;
            }
            buffer = bigger;
            capacity *= 2;
        }
        n = fread(buffer + used, 1, capacity - used, f);
        if (n == 0)
            break;
        used += n;
    }
    fclose(f);
    if (!buffer)
        return -1;
    *data = buffer;
    *size = used;
    return 0;
}

/* Splits the list at line feeds (a last line feed ends the last line). */
static int read_list(const char *path)
{
    unsigned char *data;
    size_t size, i, start = 0;
    if (read_whole(path, &data, &size) != 0)
        return -1;
    if (size > 0 && data[size - 1] == '\n')
        size--;
    entries = calloc(MAX_ENTRIES, sizeof(char *));
    if (!entries)
        return -1;
    for (i = 0; i <= size; i++) {
        if (i == size || data[i] == '\n') {
            char *line;
            if (entry_count == MAX_ENTRIES)
                return -1;
            line = malloc(i - start + 1);
            if (!line)
                return -1;
            memcpy(line, data + start, i - start);
            line[i - start] = 0;
            entries[entry_count++] = line;
            start = i + 1;
        }
    }
    free(data);
    return 0;
}

/* The path of an entry (the text before its first "|") and its resume offset. */
static void entry_path(int n, char *path, size_t size, long *offset)
{
    const char *line = entries[n];
    const char *bar = strchr(line, '|');
    size_t length = bar ? (size_t)(bar - line) : strlen(line);
    *offset = 0;
    if (length >= size)
        length = size - 1;
    memcpy(path, line, length);
    path[length] = 0;
    if (bar) {
        const char *second = strchr(bar + 1, '|');
        if (second)
            *offset = strtol(second + 1, NULL, 10);
    }
}

static int safe_path(const char *path)
{
    const char *p = path;
    if (path[0] != '/')
        return 0;
    while ((p = strstr(p, "..")) != NULL) {
        if ((p == path || p[-1] == '/') && (p[2] == 0 || p[2] == '/'))
            return 0;
        p += 2;
    }
    return 1;
}

static int make_parents(char *path)
{
    char *p;
    for (p = path + 1; *p; p++) {
        if (*p == '/') {
            *p = 0;
            if (mkdir(path, 0755) != 0 && errno != EEXIST) {
                *p = '/';
                return -1;
            }
            *p = '/';
        }
    }
    return 0;
}

static unsigned get_u32(const unsigned char *p)
{
    return (unsigned)p[0] | (unsigned)p[1] << 8 | (unsigned)p[2] << 16 | (unsigned)p[3] << 24;
}

static int print_listing(int n, const unsigned char *data, unsigned size)
{
    unsigned at = 0;
    while (at < size) {
        int length;
        if (size - at < 13)
            return -1;
        length = (int)get_u32(data + at + 9);
        if (length < 0 || (unsigned)length > size - at - 13)
            return -1;
        printf("listing %d %c %d %u %.*s\n", n, data[at] ? 'D' : 'F', (int)get_u32(data + at + 1),
               get_u32(data + at + 5), length, (const char *)data + at + 13);
        at += 13 + (unsigned)length;
    }
    return 0;
}

int main(int argc, char **argv)
{
    static unsigned char block[MAX_BLOCK];
    unsigned char *stream;
    size_t size, at = 0;
    int current = -1, fd = -1, failed = 0, ended = 0, listing = 0;
    char target[8192];

    if (argc != 4) {
        fprintf(stderr, "usage: lzfstream-unpack STREAM LISTFILE DIR\n");
        return 2;
    }
    if (read_whole(argv[1], &stream, &size) != 0 || read_list(argv[2]) != 0) {
        fprintf(stderr, "lzfstream-unpack: cannot read %s or %s\n", argv[1], argv[2]);
        return 2;
    }
    while (at < size && !ended) {
        unsigned type, length;
        unsigned data_length;
        const unsigned char *payload;
        if (size - at < 3) {
            fprintf(stderr, "lzfstream-unpack: stream ends inside a record header\n");
            return 1;
        }
        type = stream[at];
        length = (unsigned)stream[at + 1] | (unsigned)stream[at + 2] << 8;
        if (size - at - 3 < length) {
            fprintf(stderr, "lzfstream-unpack: stream ends inside a record\n");
            return 1;
        }
        payload = stream + at + 3;
        at += 3 + length;

        if (type == 0x04 && length == 0) {
            ended = 1;
            break;
        }
        if (type & 0x04) {
            /* The next entry starts. */
            long offset;
            char path[4096];
            if (fd >= 0 && close(fd) != 0)
                failed = 1;
            fd = -1;
            listing = 0;
            current++;
            if (current >= entry_count) {
                fprintf(stderr, "lzfstream-unpack: more entries than lines\n");
                return 1;
            }
            if (type & 0x80) {
                printf("error %d %.*s\n", current, (int)length, (const char *)payload);
                continue;
            }
            entry_path(current, path, sizeof path, &offset);
            if (!safe_path(path) ||
                (size_t)snprintf(target, sizeof target, "%s%s", argv[3], path) >= sizeof target) {
                fprintf(stderr, "lzfstream-unpack: refused path %s\n", path);
                return 1;
            }
            if (make_parents(target) != 0)
                return 1;
            if (type & 0x08) {
                listing = 1;
                if (mkdir(target, 0755) != 0 && errno != EEXIST)
                    return 1;
            } else if (type & 0x10) {
                fd = open(target, O_WRONLY | O_CREAT, 0644);
                if (fd < 0 || ftruncate(fd, offset) != 0 || lseek(fd, offset, SEEK_SET) != offset) {
                    fprintf(stderr, "lzfstream-unpack: cannot resume %s\n", target);
                    return 1;
                }
            } else {
                fd = open(target, O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd < 0) {
                    fprintf(stderr, "lzfstream-unpack: cannot create %s\n", target);
                    return 1;
                }
            }
        } else if (current < 0) {
            fprintf(stderr, "lzfstream-unpack: data before the first entry\n");
            return 1;
        }
        if (type & 0x80) {
            /* An error in the entry in progress: its data is incomplete. */
            printf("error %d %.*s\n", current, (int)length, (const char *)payload);
            if (fd >= 0)
                close(fd);
            fd = -1;
            listing = 0;
            continue;
        }
        if (length == 0)
            continue;
        if (type & 0x02) {
            data_length = lzf_decompress(payload, length, block, sizeof block);
            if (data_length == 0) {
                fprintf(stderr, "lzfstream-unpack: a block of entry %d does not decompress\n", current);
                return 1;
            }
            payload = block;
        } else {
            data_length = length;
        }
        if (listing) {
            if (print_listing(current, payload, data_length) != 0) {
                fprintf(stderr, "lzfstream-unpack: damaged listing in entry %d\n", current);
                return 1;
            }
        } else if (fd >= 0) {
            unsigned done = 0;
            while (done < data_length) {
                ssize_t w = write(fd, payload + done, data_length - done);
                if (w <= 0) {
                    fprintf(stderr, "lzfstream-unpack: write failed: %s\n", strerror(errno));
                    return 1;
                }
                done += (unsigned)w;
            }
        }
    }
    if (fd >= 0 && close(fd) != 0)
        failed = 1;
    if (!ended) {
        fprintf(stderr, "lzfstream-unpack: no end record\n");
        return 1;
    }
    if (current + 1 != entry_count) {
        fprintf(stderr, "lzfstream-unpack: %d entries for %d lines\n", current + 1, entry_count);
        return 1;
    }
    return failed ? 1 : 0;
}
