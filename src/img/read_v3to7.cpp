// Reader of versions 3 to 7.
#include "img_internal.h"

// Consumes prefix-coded records until one yields an item, returned as an IMG_ITEM_ code with its
// data in p or the handle. Records that only trim the label, set dates or belong to left-out
// surveys and stations are absorbed by the loop. Label, dates and pending live in the handle
// between calls, so each record depends on those before it. A result that begin_binary_read has
// due goes out before another record byte is read here. Invalid records break out of the loop and
// end as IMG_BADFORMAT.
int img_read_item_v3to7(img *pimg, img_point *p) {
    img_stream *fh = img_io(pimg);
    int due;
    if (begin_binary_read(pimg, p, 0x80, 0x3f, &due)) return due;

    for (;;) {
        pimg->label = pimg->label_buf;
        int opt = img_getc(fh);
        // Even a plain end of file is a failure, because complete data ends with a stop record.
        if (opt == EOF) return img_stream_fail(fh);

        if (opt >= 0xc0) break;  // unassigned

        if (opt >= 0x80) {
            // Leg; its label names the survey it belongs to.
            if (read_v3label(pimg) != 0) return IMG_ITEM_BAD;
            if (!survey_included(pimg)) {
                // The end point of a left-out leg is still kept in mv, because a kept leg that
                // follows starts there and needs a move first.
                if (!read_coord(fh, &pimg->mv)) return IMG_ITEM_BAD;
                pimg->pending = kPendingMove;
                continue;
            }
            if (pimg->pending) {
                *p = pimg->mv;
                if (!read_coord(fh, &pimg->mv)) return IMG_ITEM_BAD;
                // The move uses up this call, so the leg stays owed: pending holds its record byte
                // and mv its end point.
                pimg->pending = opt;
                return IMG_ITEM_MOVE;
            }
            pimg->flags = opt & 0x3f;
            if (!read_coord(fh, p)) return IMG_ITEM_BAD;
            return IMG_ITEM_LINE;
        }

        if (opt >= 0x40) {
            // Station label.
            if (read_v3label(pimg) != 0) return IMG_ITEM_BAD;
            if (!stn_included(pimg)) {
                if (!skip_coord(fh)) return IMG_ITEM_BAD;
                pimg->pending = 0;
                continue;
            }
            pimg->flags = opt & 0x3f;
            if (!read_coord(fh, p)) return IMG_ITEM_BAD;
            pimg->pending = 0;
            return IMG_ITEM_LABEL;
        }

        if (opt == 0x00) {
            // With a label held, zero only empties it; data ending in that state needs a second
            // zero byte to stop.
            if (pimg->label_len == 0) return IMG_ITEM_STOP;
            pimg->label_len = 0;
            continue;
        }

        if (opt <= 0x0e) {
            // Trim back to the opt-th '.' counted from label_len - 18 downwards; the last 17
            // characters are never searched, shorter trims use 0x10-0x1f.
            if (pimg->label_len < 18) break;
            int dots = opt;
            // With 30 characters and opt 1 the search starts at index 12; a '.' at index 7 gives
            // length 8, the '.' included.
            size_t i = pimg->label_len - 17;
            while (i > 0) {
                --i;
                if (pimg->label_buf[i] == '.' && --dots == 0) break;
            }
            if (dots != 0) break;
            pimg->label_len = i + 1;
            continue;
        }

        if (opt == 0x0f) {
            if (!read_coord(fh, p)) return IMG_ITEM_BAD;
            pimg->pending = 0;
            return IMG_ITEM_MOVE;
        }

        if (opt <= 0x1f) {
            size_t n = static_cast<size_t>(opt - 15);
            // 0x10 to 0x1f drop 1 to 16 characters, so 0x13 drops 4. At least one must remain;
            // 0x00 is what empties a label.
            if (pimg->label_len <= n) break;
            pimg->label_len -= n;
            continue;
        }

        switch (opt) {
            case 0x20:
                if (pimg->version < 7) {
                    time_t t = get32(fh);
                    if (!img_stream_ok(fh)) return img_stream_fail(fh);
                    pimg->date1 = pimg->date2 = t;
                } else {
                    uint16_t day = getu16(fh);
                    if (!img_stream_ok(fh)) return img_stream_fail(fh);
                    pimg->date1 = pimg->date2 = img_day_to_time(day);
                }
                continue;
            case 0x21:
                if (pimg->version < 7) {
                    time_t first = get32(fh);
                    time_t last = get32(fh);
                    if (!img_stream_ok(fh)) return img_stream_fail(fh);
                    pimg->date1 = first;
                    pimg->date2 = last;
                } else {
                    uint16_t day = getu16(fh);
                    int span = img_getc(fh);
                    // Checked before the dates are stored, so a short read leaves the old dates
                    // whole and EOF never counts as a span.
                    if (!img_stream_ok(fh)) return img_stream_fail(fh);
                    pimg->date1 = img_day_to_time(day);
                    pimg->date2 = img_day_to_time(uint32_t{day} + static_cast<uint32_t>(span) + 1);
                }
                continue;
            case 0x22:
                return read_error_info(pimg, fh);
            case 0x23: {
                if (pimg->version < 7) break;
                uint16_t first = getu16(fh);
                uint16_t last = getu16(fh);
                if (!img_stream_ok(fh)) return img_stream_fail(fh);
                pimg->date1 = img_day_to_time(first);
                pimg->date2 = img_day_to_time(last);
                continue;
            }
            case 0x24:
                pimg->date1 = pimg->date2 = 0;
                continue;
            case 0x30:
            case 0x31:
            case 0x32:
            case 0x33: {
                if (read_v3label(pimg) != 0) return IMG_ITEM_BAD;
                return read_xsect_dims(pimg, opt);
            }
            default:
                break;
        }
        break;  // every path that gets here is an invalid record
    }
    img_errno = IMG_BADFORMAT;
    return IMG_ITEM_BAD;
}
