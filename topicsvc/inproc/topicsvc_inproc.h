/* The in-process bus host: the core driven directly by the calling process's threads,
 * with real blocking reads and an eventfd for poll. Tests open endpoints on it through
 * the same calls as on the kernel module or topicsvcd. */
#ifndef TOPICSVC_INPROC_H
#define TOPICSVC_INPROC_H

#include "topicsvc_client.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tsv_inproc_host tsv_inproc_host;
struct topicsvc_dev;

/* A fresh device with an empty registry; NULL when memory runs out. */
tsv_inproc_host *tsv_inproc_host_create(void);
/* Every endpoint must be closed first. */
void tsv_inproc_host_destroy(tsv_inproc_host *host);

/* Opens a minor of the host; NULL with errno set on failure. */
tsv_endpoint *tsv_open_inproc(tsv_inproc_host *host, int minor, int flags);

/* The core device, for tests of the core itself. */
struct topicsvc_dev *tsv_inproc_device(tsv_inproc_host *host);

#ifdef __cplusplus
}
#endif

#endif
