/* Intrusive doubly linked list used by every core structure. */
#ifndef TSV_LIST_H
#define TSV_LIST_H

#include "tsv_os.h"

struct tsv_list {
    struct tsv_list *next;
    struct tsv_list *prev;
};

#define tsv_container_of(ptr, type, member) ((type *)((char *)(ptr)-offsetof(type, member)))

static inline void tsv_list_init(struct tsv_list *head)
{
    head->next = head;
    head->prev = head;
}

static inline int tsv_list_empty(const struct tsv_list *head)
{
    return head->next == head;
}

static inline void tsv_list_insert(struct tsv_list *entry, struct tsv_list *prev, struct tsv_list *next)
{
    next->prev = entry;
    entry->next = next;
    entry->prev = prev;
    prev->next = entry;
}

/* Appends entry at the end (newest last). */
static inline void tsv_list_add_tail(struct tsv_list *entry, struct tsv_list *head)
{
    tsv_list_insert(entry, head->prev, head);
}

/* Puts entry at the front (newest first). */
static inline void tsv_list_add_head(struct tsv_list *entry, struct tsv_list *head)
{
    tsv_list_insert(entry, head, head->next);
}

static inline void tsv_list_del(struct tsv_list *entry)
{
    entry->prev->next = entry->next;
    entry->next->prev = entry->prev;
    entry->next = entry;
    entry->prev = entry;
}

/* Moves every entry of source to the end of destination, in order; source ends empty. */
static inline void tsv_list_splice_tail(struct tsv_list *source, struct tsv_list *destination)
{
    if (tsv_list_empty(source))
        return;
    source->next->prev = destination->prev;
    destination->prev->next = source->next;
    source->prev->next = destination;
    destination->prev = source->prev;
    tsv_list_init(source);
}

#define tsv_list_for_each(pos, head) for ((pos) = (head)->next; (pos) != (head); (pos) = (pos)->next)
#define tsv_list_for_each_safe(pos, tmp, head)                                                               \
    for ((pos) = (head)->next, (tmp) = (pos)->next; (pos) != (head); (pos) = (tmp), (tmp) = (pos)->next)

#endif
