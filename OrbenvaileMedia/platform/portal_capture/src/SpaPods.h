/* The PipeWire parameter objects a capture stream offers and reads, built in C: the SPA pod
 * builders are C macros with compound literals. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct spa_pod;
struct spa_buffer;

/* Packed 32-bit pixel layouts we convert from, as SPA video format ids map onto them. */
enum orb_pixel_layout { orb_layout_none = 0, orb_layout_bgrx, orb_layout_rgbx, orb_layout_xrgb, orb_layout_xbgr };

/* The formats we take (every packed 32-bit RGB order, any size and rate); the pod count. */
int orb_format_params(uint8_t* storage, size_t size, const struct spa_pod** params, int max);
/* The negotiated format: its layout (orb_layout_none for one we cannot read) and size; 0 when
 * the pod is no raw video format. */
int orb_parse_format(const struct spa_pod* format, enum orb_pixel_layout* layout, int* width, int* height);
/* Buffers we can map (shared memory, or linear DMA-BUF), with header and damage metadata. */
int orb_buffer_params(uint8_t* storage, size_t size, const struct spa_pod** params, int max);
/* Whether a buffer carries damage metadata (-1: none) and, when it does, whether any region is
 * non-empty (1) or none (0). */
int orb_buffer_damaged(struct spa_buffer* buffer);
/* Whether the buffer's header says its contents are corrupted or empty. */
int orb_buffer_corrupted(struct spa_buffer* buffer);

#ifdef __cplusplus
}
#endif
