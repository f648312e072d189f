/*
 * Wraps an open library handle as a reader that the caller pulls items from. Open or OpenStream
 * makes it, and next() advances the handle by one item and copies out the fields of that item's
 * kind. Labels stay views into the handle's own text. Once next() has returned false it keeps
 * doing so until rewind() succeeds.
 */
#include "item_reader.h"

namespace model {

ItemReader::ItemReader(img *pimg) : pimg_(pimg) {
    header_.title = pimg->title ? pimg->title : "";
    header_.datestamp = pimg->datestamp ? pimg->datestamp : "";
    // Left unset rather than empty, so that callers can tell a file without a coordinate system.
    if (pimg->cs) header_.cs = pimg->cs;
    header_.date = pimg->datestamp_numeric;
    header_.version = pimg->version;
    header_.separator = pimg->separator;
    header_.extendedElevation = pimg->is_extended_elevation != 0;
}

ItemReader::~ItemReader() { img_close(pimg_); }

std::unique_ptr<ItemReader> ItemReader::Open(const std::string &path, const char *surveyPrefix, LoadError &error) {
    img *pimg = detail::OpenFile(path, surveyPrefix, error);
    // The constructor is private, so std::make_unique could not call it.
    return pimg ? std::unique_ptr<ItemReader>(new ItemReader(pimg)) : nullptr;
}

std::unique_ptr<ItemReader> ItemReader::OpenStream(FILE *stream, const std::string &name, const char *surveyPrefix,
                                                   LoadError &error) {
    img *pimg = detail::OpenStream(stream, name, surveyPrefix, error);
    return pimg ? std::unique_ptr<ItemReader>(new ItemReader(pimg)) : nullptr;
}

uint64_t ItemReader::offset() const {
    long at = std::ftell(pimg_->fh);
    // ftell gives -1 on a stream without a position, such as a pipe; that counts as 0.
    return at < 0 ? 0 : static_cast<uint64_t>(at);
}

bool ItemReader::rewind() {
    // On failure nothing is reset, so the count and status of the first pass stand.
    if (!img_rewind(pimg_)) return false;
    status_ = Status{};
    read_ = 0;
    p_ = img_point{0, 0, 0};
    done_ = false;
    return true;
}

bool ItemReader::next(Item &it) {
    if (done_) return false;
    // One point across reads: the text readers give the leg after a station label at the
    // label's point by leaving the point as it was.
    int code = img_read_item(pimg_, &p_);
    // Negative codes end the reading: only IMG_ITEM_BAD is a failure, and a plain end leaves the
    // status as it was.
    if (code < 0) {
        done_ = true;
        if (code == IMG_ITEM_BAD) {
            status_.complete = false;
            // Counted from 1: a failure after three good items gives 4.
            status_.stoppedAt = read_ + 1;
            status_.code = img_errno;
            status_.reason = ErrorWords(img_errno, Stage::Read);
        }
        return false;
    }
    ++read_;
    it = Item{};
    it.code = code;
    it.flags = pimg_->flags;
    switch (code) {
    case IMG_ITEM_MOVE:
        it.p = p_;
        break;
    case IMG_ITEM_LINE:
        it.p = p_;
        if (pimg_->label) it.label = pimg_->label;
        it.date1 = pimg_->date1;
        it.date2 = pimg_->date2;
        it.style = pimg_->style;
        break;
    case IMG_ITEM_LABEL:
    case IMG_ITEM_XSECT:
        // A cross-section has no point of its own, only the label of its station.
        if (code == IMG_ITEM_LABEL) it.p = p_;
        if (pimg_->label) it.label = pimg_->label;
        if (code == IMG_ITEM_XSECT) {
            it.date1 = pimg_->date1;
            it.date2 = pimg_->date2;
        }
        it.l = pimg_->l, it.r = pimg_->r, it.u = pimg_->u, it.d = pimg_->d;
        break;
    case IMG_ITEM_ERROR_INFO:
        it.nLegs = pimg_->n_legs;
        it.length = pimg_->length, it.E = pimg_->E, it.H = pimg_->H, it.V = pimg_->V;
        break;
    default:
        break;
    }
    return true;
}

}  // namespace model
