/* Maps the unit's absolute paths ("/root/config", "/mmc", "/dev/...") onto this machine:
 * when $SCADA_ROOT is set every unit path lives below it, so a whole unit can run in a
 * temporary folder. Paths that travel as data stay in unit form; only file-system
 * calls take the mapped path. */
#ifndef UNIT_ROOT_H
#define UNIT_ROOT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The root prefix without a trailing slash; "" when the unit runs at "/". */
const char *unit_root(void);

/* Writes the machine path of unit_path into out. Returns its length, or -1 when it
 * does not fit (out then holds an empty string). */
int unit_root_path(const char *unit_path, char *out, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif
