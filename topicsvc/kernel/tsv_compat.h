/* Where the Linux 6.1 kernel API differs from the 2.6.35 one the driver was first
 * written for. Everything version-specific in the module host goes through here. */
#ifndef TSV_COMPAT_H
#define TSV_COMPAT_H

#include <linux/fs.h>
#include <linux/mm.h>
#include <linux/poll.h>
#include <linux/timer.h>
#include <linux/version.h>
#include <linux/wait.h>
#include <linux/workqueue.h>

#if LINUX_VERSION_CODE < KERNEL_VERSION(5, 15, 0)
#error "the topicsvc module host needs Linux 5.15 or later"
#endif

/* Timers: init_timer with .function/.data gave way to timer_setup and from_timer. */
#define tsv_compat_timer_setup(timer, callback) timer_setup((timer), (callback), 0)
#define tsv_compat_timer_owner(var, timer, field) from_timer(var, timer, field)
/* del_timer_sync was renamed timer_delete_sync in 6.2. */
#if LINUX_VERSION_CODE < KERNEL_VERSION(6, 2, 0)
#define tsv_compat_timer_delete_sync(timer) del_timer_sync(timer)
#else
#define tsv_compat_timer_delete_sync(timer) timer_delete_sync(timer)
#endif

/* Flushing the shared work queue (flush_scheduled_work) is deprecated and warns at build
 * time: each work item is cancelled and waited for on its own instead. */
#define tsv_compat_work_stop(work) cancel_work_sync(work)

/* __wake_up_sync lost its nr_exclusive argument; the interruptible forms remain. */
#define tsv_compat_wake_up(queue) wake_up_interruptible(queue)
#define tsv_compat_wake_up_sync(queue) wake_up_interruptible_sync(queue)

/* poll returns __poll_t built from EPOLL* bits instead of an unsigned int. */
typedef __poll_t tsv_compat_poll_t;
static inline tsv_compat_poll_t tsv_compat_poll_bits(unsigned mask)
{
    /* The core's bits carry the Linux poll values. */
    return (__force __poll_t)mask;
}

/* Fault handlers take only the vm_fault (the area is vmf->vma), return vm_fault_t and
 * see the faulting address as vmf->address instead of vmf->virtual_address. */
#define TSV_COMPAT_FAULT_HANDLER(name) vm_fault_t name(struct vm_fault *vmf)
#define tsv_compat_fault_vma(vmf) ((vmf)->vma)
#define tsv_compat_fault_address(vmf) ((vmf)->address)

/* VM_RESERVED is gone; a driver mapping that must neither grow nor be dumped nor be
 * merged says so with VM_DONTEXPAND | VM_DONTDUMP. The area's pages are vmalloc pages,
 * never swapped, so VM_LOCKED (which now runs them through mlock accounting) and
 * reserved-page marking are no longer needed to keep them resident. Flags were set
 * directly on vm_flags until 6.3 added vm_flags_set. */
#if LINUX_VERSION_CODE < KERNEL_VERSION(6, 3, 0)
#define tsv_compat_vma_set_driver_flags(vma) ((vma)->vm_flags |= VM_DONTEXPAND | VM_DONTDUMP)
#else
#define tsv_compat_vma_set_driver_flags(vma) vm_flags_set((vma), VM_DONTEXPAND | VM_DONTDUMP)
#endif

/* 32-bit callers: every argument block is the same size on both ABIs (int32 and char
 * arrays), so the pointer only needs converting. */
#define tsv_compat_ioctl_32 compat_ptr_ioctl

/* The big kernel lock and the locked .ioctl entry are gone; unlocked_ioctl is the only
 * entry, which is what the driver always used. */

#endif
