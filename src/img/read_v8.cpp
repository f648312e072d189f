// Reader of version 8.
#include "img_internal.h"

// Splits records by the high bits of the record byte: stations from 0x80, legs from 0x40, and a
// switch for the rest. Style and date records and left-out items update the handle and the loop
// goes on, until a record gives a result or reading fails. Label, style, dates and pending carry
// over between calls, so records must be taken in stream order.
int img_read_item_v8(img *pimg, img_point *p) {
    img_stream *fh = img_io(pimg);
    int due;
    if (begin_binary_read(pimg, p, 0x40, 0x1f, &due)) return due;

    for (;;) {
        pimg->label = pimg->label_buf;
        int opt = img_getc(fh);
        if (opt == EOF) return img_stream_fail(fh);

        if (opt >= 0x80) {
            // Station.
            if (read_v8label(pimg, 0, 0) != 0) return IMG_ITEM_BAD;
            if (!stn_included(pimg)) {
                if (!skip_coord(fh)) return IMG_ITEM_BAD;
                pimg->pending = 0;
                continue;
            }
            pimg->flags = opt & 0x7f;
            if (!read_coord(fh, p)) return IMG_ITEM_BAD;
            pimg->pending = 0;
            return IMG_ITEM_LABEL;
        }

        if (opt >= 0x40) {
            // Leg; bit 0x20 says its label is the previous one.
            if (read_v8label(pimg, opt & 0x20, 0) != 0) return IMG_ITEM_BAD;
            if (!survey_included(pimg)) {
                if (!read_coord(fh, &pimg->mv)) return IMG_ITEM_BAD;
                pimg->pending = kPendingMove;
                continue;
            }
            // After left-out legs to B and then C, mv holds C. A kept leg to D first returns a
            // move to C, while mv takes D and pending the leg's record byte.
            if (pimg->pending) {
                *p = pimg->mv;
                if (!read_coord(fh, &pimg->mv)) return IMG_ITEM_BAD;
                pimg->pending = opt;
                return IMG_ITEM_MOVE;
            }
            pimg->flags = opt & 0x1f;
            if (!read_coord(fh, p)) return IMG_ITEM_BAD;
            pimg->pending = 0;
            return IMG_ITEM_LINE;
        }

        switch (opt) {
            case 0x00:
            case 0x01:
            case 0x02:
            case 0x03:
            case 0x04:
                // After style 2, one zero byte only returns to style 0 and the next one stops;
                // under style 0 a single zero stops.
                if (opt == 0 && pimg->style == 0) return IMG_ITEM_STOP;
                pimg->style = opt;
                continue;

            case 0x0f:
                if (!read_coord(fh, p)) return IMG_ITEM_BAD;
                pimg->pending = 0;
                return IMG_ITEM_MOVE;

            case 0x10:
                pimg->date1 = pimg->date2 = 0;
                continue;
            case 0x11: {
                uint16_t day = getu16(fh);
                if (!img_stream_ok(fh)) return img_stream_fail(fh);
                pimg->date1 = pimg->date2 = img_day_to_time(day);
                continue;
            }
            case 0x12: {
                uint16_t day = getu16(fh);
                int span = img_getc(fh);
                if (!img_stream_ok(fh)) return img_stream_fail(fh);
                pimg->date1 = img_day_to_time(day);
                // Span byte 0 means the following day. The 32-bit sum lets day 65535 with byte 255
                // reach 65791 instead of wrapping.
                pimg->date2 = img_day_to_time(uint32_t{day} + static_cast<uint32_t>(span) + 1);
                continue;
            }
            case 0x13: {
                uint16_t first = getu16(fh);
                uint16_t last = getu16(fh);
                if (!img_stream_ok(fh)) return img_stream_fail(fh);
                pimg->date1 = img_day_to_time(first);
                pimg->date2 = img_day_to_time(last);
                continue;
            }

            case 0x1f:
                return read_error_info(pimg, fh);

            case 0x30:
            case 0x31:
            case 0x32:
            case 0x33: {
                if (read_v8label(pimg, 0, 0) != 0) return IMG_ITEM_BAD;
                // The dimensions are read before the station filter is asked, so a left-out
                // cross-section is still consumed whole. Bit 0x02 of opt selects 32-bit values
                // over 16-bit ones.
                return read_xsect_dims(pimg, opt);
            }

            default:
                // 0x05-0x0e, 0x14-0x1e, 0x20-0x2f, 0x34-0x3f are unassigned.
                img_errno = IMG_BADFORMAT;
                return IMG_ITEM_BAD;
        }
    }
}
