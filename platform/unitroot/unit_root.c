/* The unit root prefix, read once from $SCADA_ROOT. */
#include "unit_root.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Joins the prefix from the environment with a unit path; unset or "/" counts as no prefix. */
const char *unit_root(void)
{
    const char *root = getenv("SCADA_ROOT");
    if (root == NULL || strcmp(root, "/") == 0)
        return "";
    return root;
}

int unit_root_path(const char *unit_path, char *out, size_t capacity)
{
    const char *root = unit_root();
    size_t root_length = strlen(root);
    /* Trailing slashes go first, so "/tmp/u/" and "/dev" join as "/tmp/u/dev". */
    while (root_length > 0 && root[root_length - 1] == '/')
        root_length--;
    int written = snprintf(out, capacity, "%.*s%s%s", (int)root_length, root,
                           (unit_path[0] == '/' || root_length == 0) ? "" : "/", unit_path);
    /* snprintf returns the length it wanted, so a result equal to capacity already means a cut
       path. */
    if (written < 0 || (size_t)written >= capacity) {
        if (capacity > 0)
            out[0] = '\0';
        return -1;
    }
    return written;
}
