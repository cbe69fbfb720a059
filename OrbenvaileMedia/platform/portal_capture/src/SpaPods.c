#include "SpaPods.h"

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

int orb_format_params(uint8_t* storage, size_t size, const struct spa_pod** params, int max) {
    if (max < 1) return 0;
    struct spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, (uint32_t)size);
    struct spa_rectangle def = SPA_RECTANGLE(1920, 1080), min = SPA_RECTANGLE(1, 1), most = SPA_RECTANGLE(16384, 16384);
    struct spa_fraction rate = SPA_FRACTION(30, 1), low = SPA_FRACTION(0, 1), high = SPA_FRACTION(240, 1);
    params[0] = spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(9, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB,
                               SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ABGR),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&def, &min, &most), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&rate, &low, &high));
    return params[0] ? 1 : 0;
}

int orb_parse_format(const struct spa_pod* format, enum orb_pixel_layout* layout, int* width, int* height) {
    uint32_t mediaType, mediaSubtype;
    if (spa_format_parse(format, &mediaType, &mediaSubtype) < 0) return 0;
    if (mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw) return 0;
    struct spa_video_info_raw info;
    if (spa_format_video_raw_parse(format, &info) < 0) return 0;
    switch (info.format) {
        case SPA_VIDEO_FORMAT_BGRx:
        case SPA_VIDEO_FORMAT_BGRA: *layout = orb_layout_bgrx; break;
        case SPA_VIDEO_FORMAT_RGBx:
        case SPA_VIDEO_FORMAT_RGBA: *layout = orb_layout_rgbx; break;
        case SPA_VIDEO_FORMAT_xRGB:
        case SPA_VIDEO_FORMAT_ARGB: *layout = orb_layout_xrgb; break;
        case SPA_VIDEO_FORMAT_xBGR:
        case SPA_VIDEO_FORMAT_ABGR: *layout = orb_layout_xbgr; break;
        default: *layout = orb_layout_none; break;
    }
    *width = (int)info.size.width;
    *height = (int)info.size.height;
    return 1;
}

int orb_buffer_params(uint8_t* storage, size_t size, const struct spa_pod** params, int max) {
    if (max < 3) return 0;
    struct spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, (uint32_t)size);
    params[0] = spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_DmaBuf)));
    params[1] = spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                           SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
                                           SPA_POD_Int(sizeof(struct spa_meta_header)));
    params[2] = spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage),
        SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(sizeof(struct spa_meta_region) * 16, sizeof(struct spa_meta_region) * 1,
                                 sizeof(struct spa_meta_region) * 16));
    return (params[0] && params[1] && params[2]) ? 3 : 0;
}

int orb_buffer_damaged(struct spa_buffer* buffer) {
    struct spa_meta* meta = spa_buffer_find_meta(buffer, SPA_META_VideoDamage);
    if (!meta) return -1;
    struct spa_meta_region* region;
    spa_meta_for_each(region, meta) {
        if (!spa_meta_region_is_valid(region)) break;
        if (region->region.size.width > 0 && region->region.size.height > 0) return 1;
    }
    return 0;
}

int orb_buffer_corrupted(struct spa_buffer* buffer) {
    struct spa_meta_header* header = spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(*header));
    return header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) ? 1 : 0;
}
