/* The bus device's user-visible interface: the record header, the control command
 * values and the token-list entry. Shared by the kernel module, topicsvcd, the client
 * transport and user programs (C, C++ and kernel code). Only ever extended. */
#ifndef TOPICSVC_IOCTL_H
#define TOPICSVC_IOCTL_H

#ifdef __KERNEL__
#include <linux/types.h>
#else
#include <stdint.h>
#endif

/* Every read and write on minor 0 carries exactly one record: this header, then
 * length - 8 payload bytes. Integers are in the processor's byte order. */
struct ps_message {
    int32_t length;   /* whole record in bytes, header included; at least 8 */
    int32_t token_id; /* identifier handed out by TOPICSVC_TOKEN_REGISTER */
};

#define TOPICSVC_RECORD_HEADER_SIZE 8
#define TOPICSVC_NAME_BLOCK_SIZE 64 /* name arguments are fixed 64-byte blocks */
#define TOPICSVC_TOKEN_NAME_MAX 64  /* a token name uses at most 64 bytes of its block */
#define TOPICSVC_CLIENT_NAME_MAX 63 /* a client name at most 63 */

/* Control commands: _IOW('2', number, size of the declared argument). */
#define TOPICSVC_CONNECT 0x40043201u            /* no argument; 0 */
#define TOPICSVC_SET_BUFFER_SIZE 0x40043205u    /* int32 queue size in bytes; 0, -ENOMEM, -EINVAL */
#define TOPICSVC_SET_APP_NAME 0x40403206u       /* 64-byte client name; 0, -EFAULT */
#define TOPICSVC_SET_WAKE_USE_SYNC 0x40043207u  /* int32 flag: 1 synchronous wake-ups; 0 */
#define TOPICSVC_TOKEN_REGISTER 0x4040320au     /* 64-byte token name; the identifier */
#define TOPICSVC_TOKEN_UNREGISTER 0x4004320bu   /* int32 identifier; 0, -ENOENT */
#define TOPICSVC_TOKEN_LOOKUP 0x4040320cu       /* 64-byte token name; the identifier, -ENOENT */
#define IOCTL_PS_TOKEN_LIST_COUNT 0x4004320fu   /* no argument; number of live tokens */
#define IOCTL_PS_TOKEN_LIST 0x40483210u         /* token-list request; entries written */
#define TOPICSVC_TOKEN_ADD_WANTED 0x40043214u   /* int32 identifier; entry count, -ENOENT */
#define TOPICSVC_TOKEN_REM_WANTED 0x40043215u   /* int32 identifier; 0, -ENOENT */
#define TOPICSVC_TOKEN_ADD_PROVIDED 0x4004321eu /* int32 identifier; entry count, -ENOENT */
#define TOPICSVC_TOKEN_REM_PROVIDED 0x4004321fu /* int32 identifier; 0, -ENOENT */
#define TOPICSVC_USE_DIRECT_WRITES 0x40043228u  /* int32 flag; 0 */
#define TOPICSVC_INIT_MMAP 0x40043229u          /* int32 area size; 0, -ENOMEM, -EINVAL, -EBUSY */
#define TOPICSVC_FREE_MMAP 0x4004322au          /* no argument; 0 */
#define TOPICSVC_GET_MMAP_AREA 0x4004322bu      /* int32 out: non-zero while an area exists */

/* Limits on sizes a caller may ask for. */
#define TOPICSVC_QUEUE_SIZE_DEFAULT 8192
#define TOPICSVC_QUEUE_SIZE_MAX (4 * 1024 * 1024)
#define TOPICSVC_AREA_SIZE_MAX (16 * 1024 * 1024)

/* One entry of the IOCTL_PS_TOKEN_LIST reply (72 bytes). The request in the caller's
 * memory is an int32 room followed by room entries. */
struct IOCTL_PS_TOKEN_LIST_entry {
    int32_t tokenID;
    char tokenName[65]; /* NUL-terminated, rest zero */
    char reserved[3];   /* zero */
};

#define TOPICSVC_TOKEN_LIST_ENTRY_SIZE 72
#define TOPICSVC_TOKEN_LIST_HEADER_SIZE 4

#ifdef __cplusplus
static_assert(sizeof(struct IOCTL_PS_TOKEN_LIST_entry) == 72, "token-list entry is 72 bytes");
static_assert(sizeof(struct ps_message) == 8, "record header is 8 bytes");
#elif !defined(__KERNEL__)
_Static_assert(sizeof(struct IOCTL_PS_TOKEN_LIST_entry) == 72, "token-list entry is 72 bytes");
_Static_assert(sizeof(struct ps_message) == 8, "record header is 8 bytes");
#endif

#endif
