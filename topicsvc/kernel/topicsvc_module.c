/* The topicsvc kernel module: registers the two-minor character device and routes its
 * file operations and mappings to the bus core. */
#include <linux/cdev.h>
#include <linux/fs.h>
#include <linux/mm.h>
#include <linux/module.h>
#include <linux/poll.h>

#include "topicsvc.h"

/* Exposes the bus core as a character device with two minors. Opening a file stores the core's
   handle in private_data, and the other file operations pass that handle on to the core. Loading
   creates the core device before the character device goes live, and unloading goes the opposite
   way. A mapping keeps its area in vm_private_data with a reference held, and its pages are
   supplied one at a time by the fault handler. */
static int major = 98;
module_param(major, int, 0444);
MODULE_PARM_DESC(major, "major number of the topicsvc device (minors 0 and 1); default 98");

#define TOPICSVC_MINORS 2

static struct topicsvc_dev *g_dev;
static struct cdev topicsvc_cdev;

static int topicsvc_fop_open(struct inode *inode, struct file *file)
{
    struct topicsvc_handle *handle;
    int err = topicsvc_open(g_dev, iminor(inode), &handle);

    /* After a failed open the kernel does not call release, so there is no handle to store or
       clean up. */
    if (err)
        return err;
    file->private_data = handle;
    return 0;
}

static int topicsvc_fop_release(struct inode *inode, struct file *file)
{
    topicsvc_release(file->private_data);
    return 0;
}

static ssize_t topicsvc_fop_read(struct file *file, char __user *buffer, size_t count, loff_t *pos)
{
    /* The cast only drops the __user mark, because the core takes plain pointers;
       tsv_copy_to_caller restores it for copy_to_user. */
    long result =
        topicsvc_read(file->private_data, (void __force *)buffer, count, (file->f_flags & O_NONBLOCK) != 0);

    /* Only transferred bytes move the position; an error code or 0 leaves it alone. */
    if (result > 0)
        *pos += result;
    return result;
}

static ssize_t topicsvc_fop_write(struct file *file, const char __user *buffer, size_t count, loff_t *pos)
{
    long result = topicsvc_write(file->private_data, (const void __force *)buffer, count);

    if (result > 0)
        *pos += result;
    return result;
}

static tsv_compat_poll_t topicsvc_fop_poll(struct file *file, poll_table *wait)
{
    struct topicsvc_handle *handle = file->private_data;

    /* The wait queue is registered before the mask is read, so a record arriving in between still
       wakes the poller. */
    poll_wait(file, topicsvc_poll_waitq(handle), wait);
    return tsv_compat_poll_bits(topicsvc_poll(handle));
}

static long topicsvc_fop_ioctl(struct file *file, unsigned int command, unsigned long argument)
{
    return topicsvc_ioctl(file->private_data, command, (void *)argument);
}

/* Every mapping holds a reference on the area it maps, so the area's pages outlive a
 * FREE_MMAP or a replacement while any mapping of them remains. */
static void topicsvc_vopen(struct vm_area_struct *vma)
{
    /* Runs when an existing mapping is duplicated, for example by fork. The first mapping does not
       come through here; its reference is the one topicsvc_mmap handed out. */
    tsv_area_get(vma->vm_private_data);
    tsv_log(6, "topicsvc_vopen\n");
}

static void topicsvc_vclose(struct vm_area_struct *vma)
{
    tsv_log(6, "topicsvc_vclose\n");
    /* Drops the reference of this one mapping, taken in topicsvc_vopen or received in
       topicsvc_fop_mmap. */
    tsv_area_put(vma->vm_private_data);
}

static TSV_COMPAT_FAULT_HANDLER(topicsvc_fault)
{
    struct vm_area_struct *vma = tsv_compat_fault_vma(vmf);
    struct tsv_area *area = vma->vm_private_data;
    unsigned long offset = tsv_compat_fault_address(vmf) - vma->vm_start;
    struct page *page;

    tsv_log(7, "topicsvc_fault\n");
    /* A mapping may reach beyond the area's memory; touching that part raises SIGBUS instead of
       exposing other pages. */
    if (offset >= tsv_area_bytes(area))
        return VM_FAULT_SIGBUS;
    /* The area is vmalloc memory, whose pages need not be physically contiguous, so each one is
       looked up separately. With 4 KiB pages, offset 5000 is masked to 4096, the second page. */
    page = vmalloc_to_page((char *)tsv_area_memory(area) + (offset & PAGE_MASK));
    if (!page)
        return VM_FAULT_SIGBUS;
    /* The kernel drops a page reference when the page is unmapped, so one is taken here; otherwise
       unmapping would use up the reference the area itself relies on. */
    get_page(page);
    vmf->page = page;
    return 0;
}

static const struct vm_operations_struct topicsvc_vm_ops = {
    .open = topicsvc_vopen,
    .close = topicsvc_vclose,
    .fault = topicsvc_fault,
};

static int topicsvc_fop_mmap(struct file *file, struct vm_area_struct *vma)
{
    struct tsv_area *area;
    /* vm_pgoff already counts pages, so it goes to the core unscaled. */
    int err = topicsvc_mmap(file->private_data, vma->vm_end - vma->vm_start, (vma->vm_flags & VM_WRITE) != 0,
                            (vma->vm_flags & VM_SHARED) != 0, vma->vm_pgoff, &area);

    if (err)
        return err;
    tsv_compat_vma_set_driver_flags(vma);
    /* The reference from topicsvc_mmap now belongs to the mapping, and topicsvc_vclose gives it
       back. */
    vma->vm_private_data = area;
    vma->vm_ops = &topicsvc_vm_ops;
    return 0;
}

static const struct file_operations topicsvc_fops = {
    .owner = THIS_MODULE,
    .open = topicsvc_fop_open,
    .release = topicsvc_fop_release,
    .read = topicsvc_fop_read,
    .write = topicsvc_fop_write,
    .poll = topicsvc_fop_poll,
    .unlocked_ioctl = topicsvc_fop_ioctl,
    .compat_ioctl = tsv_compat_ioctl_32,
    .mmap = topicsvc_fop_mmap,
    .llseek = noop_llseek,
};

static int __init topicsvc_module_init(void)
{
    dev_t first = MKDEV(major, 0);
    int err;

    /* Accepts 1 to 511. Nothing has been set up yet, so this path can return without cleanup. */
    if (major <= 0 || major >= 512) {
        tsv_log(3, "topicsvc module major number %d out of range\n", major);
        return -EINVAL;
    }
    g_dev = topicsvc_dev_create(); /* logs the load and its failure */
    if (!g_dev)
        return -ENOMEM;
    cdev_init(&topicsvc_cdev, &topicsvc_fops);
    topicsvc_cdev.owner = THIS_MODULE;
    err = register_chrdev_region(first, TOPICSVC_MINORS, "topicsvc");
    if (err) {
        tsv_log(3, "topicsvc module failed to register device!\n");
        goto fail_region;
    }
    /* The device can be opened as soon as this succeeds, so it comes last, when g_dev is ready for
       topicsvc_fop_open. */
    err = cdev_add(&topicsvc_cdev, first, TOPICSVC_MINORS);
    if (err) {
        tsv_log(3, "topicsvc module failed to add cdev!\n");
        goto fail_cdev;
    }
    return 0;

/* The labels fall through and undo the steps in reverse, each entry point covering only what had
   succeeded. */
fail_cdev:
    unregister_chrdev_region(first, TOPICSVC_MINORS);
fail_region:
    topicsvc_dev_destroy(g_dev);
    g_dev = NULL;
    return err;
}

static void __exit topicsvc_module_exit(void)
{
    /* Removing the cdev first stops new opens before the numbers and the core device go away. */
    cdev_del(&topicsvc_cdev);
    unregister_chrdev_region(MKDEV(major, 0), TOPICSVC_MINORS);
    /* No handle is open: the module cannot be unloaded while a file refers to it. */
    topicsvc_dev_destroy(g_dev); /* logs the unload */
    g_dev = NULL;
}

module_init(topicsvc_module_init);
module_exit(topicsvc_module_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("topicsvc publish-subscribe bus");
