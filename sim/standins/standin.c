/* Stand-in for a machine-changing program in a rooted run: records its name and arguments as
 * one line of "<root>/run/standins.log" and exits with 0 (or the status in
 * "<root>/run/standins/<name>.status"), writing "<root>/run/standins/<name>.stdout" if present.
 * The root is the folder above the "sbin-standins" folder the stand-in was started from.
 *
 *   scada-standin --install ROOT [NAME...]   puts a stand-in for each NAME (default: every
 *                                            machine-changing program) into ROOT/sbin-standins
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* install creates this folder and find_root checks for it, so both must use the same name. It also
   decides in main whether the program installs or records. */
#define STANDIN_FOLDER "sbin-standins"

/* The programs SystemActions sends to stand-ins in a rooted run, and the drop-caches request. */
static const char *const default_names[] = {
    "date", "hwclock",  "adjtimex", "halt",     "reboot", "poweroff",  "mount",   "umount",
    "pppd", "ifconfig", "route",    "modprobe", "mknod",  "ntpclient", "killall", "drop_caches",
};

/* The result points into path and lives as long as it does. A path ending in a slash gives an
   empty name. */
static const char *base_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

/* Creates path and its parents (mode 0755); 0 on success. */
static int make_folders(const char *path)
{
    char buffer[PATH_MAX];
    /* snprintf returns the length it would have needed, so a result equal to the buffer size
       already means the path was cut. */
    if (snprintf(buffer, sizeof buffer, "%s", path) >= (int)sizeof buffer)
        return -1;
    /* Starting after the first character keeps a leading slash from being cut to an empty path.
       For "/a/b" the loop makes "/a" and the mkdir after it makes "/a/b". */
    for (char *p = buffer + 1; *p; ++p) {
        if (*p != '/')
            continue;
        *p = '\0';
        if (mkdir(buffer, 0755) != 0 && errno != EEXIST)
            return -1;
        *p = '/';
    }
    if (mkdir(buffer, 0755) != 0 && errno != EEXIST)
        return -1;
    return 0;
}

static int write_all(int fd, const char *data, size_t length)
{
    /* write may take fewer bytes than asked, so the loop goes on with the rest. */
    while (length > 0) {
        ssize_t written = write(fd, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        /* Zero counts as a failure too, otherwise the loop could spin without progress. */
        if (written <= 0)
            return -1;
        data += written;
        length -= (size_t)written;
    }
    return 0;
}

/* This program's own path, as it was started (a hard link or copy keeps its own name). */
static int own_path(char *out, size_t capacity)
{
    /* readlink adds no terminator; the byte held back here takes it below. */
    ssize_t length = readlink("/proc/self/exe", out, capacity - 1);
    if (length <= 0)
        return -1;
    out[length] = '\0';
    return 0;
}

/* The root a stand-in belongs to: the parent of the "sbin-standins" folder holding it. */
static int find_root(char *root, size_t capacity)
{
    char self[PATH_MAX];
    if (own_path(self, sizeof self) != 0)
        return -1;
    /* Two cuts lead to the root: "/r/sbin-standins/date" becomes "/r/sbin-standins", whose last
       part must match, and then "/r". */
    char *slash = strrchr(self, '/');
    if (!slash)
        return -1;
    *slash = '\0';
    if (strcmp(base_name(self), STANDIN_FOLDER) != 0)
        return -1;
    slash = strrchr(self, '/');
    if (!slash)
        return -1;
    *slash = '\0';
    /* For a folder directly under "/" the second cut leaves an empty string, which stands for the
       root "/". */
    if (snprintf(root, capacity, "%s", self[0] ? self : "/") >= (int)capacity)
        return -1;
    return 0;
}

/* Appends one field: bare when it needs no quoting, else in double quotes with C escapes. */
static void append_field(char **line, size_t *length, size_t *capacity, const char *field)
{
    /* An empty argument is written as "" so that it stays visible as a field in the log. */
    int quote = field[0] == '\0';
    /* The unsigned type keeps bytes from 0x80 up out of the control range, so UTF-8 text needs no
       quotes. */
    for (const unsigned char *p = (const unsigned char *)field; *p && !quote; ++p)
        quote = *p <= ' ' || *p == 0x7f || *p == '"' || *p == '\\';
    /* The worst case is four characters per byte, as in \x07. The extra 4 cover the separating
       space, two quotes and the newline record_call adds after the last field. */
    size_t needed = *length + 4 * strlen(field) + 4;
    if (needed > *capacity) {
        size_t grown = needed * 2;
        char *bigger = realloc(*line, grown);
        if (!bigger)
            exit(125);
        *line = bigger;
        *capacity = grown;
    }
    /* This is worked out after realloc, which may have moved the line. */
    char *out = *line + *length;
    if (*length > 0)
        *out++ = ' ';
    if (!quote) {
        size_t n = strlen(field);
        memcpy(out, field, n);
        out += n;
    } else {
        *out++ = '"';
        for (const unsigned char *p = (const unsigned char *)field; *p; ++p) {
            switch (*p) {
            case '\\':
                *out++ = '\\';
                *out++ = '\\';
                break;
            case '"':
                *out++ = '\\';
                *out++ = '"';
                break;
            case '\n':
                *out++ = '\\';
                *out++ = 'n';
                break;
            case '\t':
                *out++ = '\\';
                *out++ = 't';
                break;
            case '\r':
                *out++ = '\\';
                *out++ = 'r';
                break;
            default:
                if (*p < ' ' || *p == 0x7f)
                    out += sprintf(out, "\\x%02x", *p);
                else
                    *out++ = (char)*p;
            }
        }
        *out++ = '"';
    }
    *length = (size_t)(out - *line);
}

/* A missing or unreadable file, or a number outside 0..255, counts as success. An exit status
   carries 8 bits, so a larger number could not be passed on. */
static int read_status(const char *root, const char *name)
{
    char path[PATH_MAX];
    if (snprintf(path, sizeof path, "%s/run/standins/%s.status", root, name) >= (int)sizeof path)
        return 0;
    FILE *file = fopen(path, "re");
    if (!file)
        return 0;
    int status = 0;
    if (fscanf(file, "%d", &status) != 1 || status < 0 || status > 255)
        status = 0;
    fclose(file);
    return status;
}

static void copy_output(const char *root, const char *name)
{
    char path[PATH_MAX];
    if (snprintf(path, sizeof path, "%s/run/standins/%s.stdout", root, name) >= (int)sizeof path)
        return;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        if (write_all(STDOUT_FILENO, buffer, (size_t)got) != 0)
            break;
    }
    close(fd);
}

/* The call is logged before its output is copied and its status read, so a problem with those two
   files cannot lose the record. Status 126 means no root was found, 125 that memory or the log
   failed. */
static int record_call(int argc, char **argv)
{
    char root[PATH_MAX];
    if (find_root(root, sizeof root) != 0) {
        fprintf(stderr, "stand-in: not started from a root's %s folder\n", STANDIN_FOLDER);
        return 126;
    }
    /* The logged name is the one the caller used, and it also selects the .status and .stdout
       files. */
    const char *name = base_name(argv[0] && argv[0][0] ? argv[0] : "standin");

    size_t length = 0;
    size_t capacity = 256;
    char *line = malloc(capacity);
    if (!line)
        return 125;
    append_field(&line, &length, &capacity, name);
    for (int i = 1; i < argc; ++i)
        append_field(&line, &length, &capacity, argv[i]);
    line[length++] = '\n';

    char path[PATH_MAX];
    if (snprintf(path, sizeof path, "%s/run", root) >= (int)sizeof path || make_folders(path) != 0)
        return 125;
    strcat(path, "/standins.log");
    /* O_APPEND makes the kernel place each write at the current end, so parallel callers do not
       overwrite one another. */
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    /* One write per call, so calls from parallel processes never interleave within a line. */
    if (fd < 0 || write_all(fd, line, length) != 0) {
        fprintf(stderr, "stand-in %s: cannot record in %s: %s\n", name, path, strerror(errno));
        return 125;
    }
    close(fd);
    free(line);

    copy_output(root, name);
    return read_status(root, name);
}

/* The data goes to a temporary neighbour that is renamed at the end, so the target name does not
   show a half-written program. The process id keeps parallel installers apart. */
static int copy_file(const char *from, const char *to)
{
    char temporary[PATH_MAX];
    if (snprintf(temporary, sizeof temporary, "%s.new%d", to, (int)getpid()) >= (int)sizeof temporary)
        return -1;
    int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -1;
    int out = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (out < 0) {
        close(in);
        return -1;
    }
    char buffer[65536];
    ssize_t got;
    int result = 0;
    while ((got = read(in, buffer, sizeof buffer)) > 0) {
        if (write_all(out, buffer, (size_t)got) != 0) {
            result = -1;
            break;
        }
    }
    /* A negative count is a read error. After a failed write the count is still positive and
       result is already set. */
    if (got < 0)
        result = -1;
    close(in);
    /* close can report a late write error. The mode is set again because the umask may have
       trimmed the one given to open. */
    if (close(out) != 0 || fchmodat(AT_FDCWD, temporary, 0755, 0) != 0)
        result = -1;
    if (result == 0 && rename(temporary, to) != 0)
        result = -1;
    if (result != 0)
        unlink(temporary);
    return result;
}

static int install(const char *root, int count, char **names)
{
    char self[PATH_MAX];
    char folder[PATH_MAX];
    char path[PATH_MAX];
    if (own_path(self, sizeof self) != 0) {
        fprintf(stderr, "scada-standin: cannot find its own program file\n");
        return 1;
    }
    if (snprintf(folder, sizeof folder, "%s/%s", root, STANDIN_FOLDER) >= (int)sizeof folder ||
        make_folders(folder) != 0) {
        fprintf(stderr, "scada-standin: cannot create %s: %s\n", folder, strerror(errno));
        return 1;
    }
    if (snprintf(path, sizeof path, "%s/run/standins", root) >= (int)sizeof path || make_folders(path) != 0) {
        fprintf(stderr, "scada-standin: cannot create %s: %s\n", path, strerror(errno));
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        const char *name = names[i];
        /* The name becomes one path component below the folder, so a slash, "." or ".." would
           point elsewhere. Names handled before a bad one stay installed. */
        if (!name[0] || strchr(name, '/') || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
            fprintf(stderr, "scada-standin: bad stand-in name \"%s\"\n", name);
            return 1;
        }
        if (snprintf(path, sizeof path, "%s/%s", folder, name) >= (int)sizeof path)
            return 1;
        unlink(path);
        /* A hard link or a copy, never a symbolic link: the stand-in finds its root from its own path. */
        if (link(self, path) != 0 && copy_file(self, path) != 0) {
            fprintf(stderr, "scada-standin: cannot install %s: %s\n", path, strerror(errno));
            return 1;
        }
    }
    return 0;
}

int main(int argc, char **argv)
{
    char root[PATH_MAX];
    if (argc >= 3 && strcmp(argv[1], "--install") == 0 && find_root(root, sizeof root) != 0) {
        if (argc == 3)
            return install(argv[2], (int)(sizeof default_names / sizeof default_names[0]),
                           (char **)default_names);
        /* With "--install /r date route" argc is 5, which leaves 2 names starting at argv[3]. */
        return install(argv[2], argc - 3, argv + 3);
    }
    return record_call(argc, argv);
}
