#include "names.h"

namespace model {

namespace {

// The levels of a name from its last: its own level (when it has one), then the label of each
// survey up the tree. A name directly under the root (one that starts with the separator) has
// an empty first level, which the root stands for.
class Levels {
public:
    Levels(const Model &m, uint32_t survey, const std::string_view *leaf)
        : m_(m), survey_(survey), leaf_(leaf ? *leaf : std::string_view{}), atLeaf_(leaf != nullptr),
          rootLevel_(leaf != nullptr && survey == 0) {}
    bool next(std::string_view &level) {
        if (atLeaf_) {
            atLeaf_ = false;
            level = leaf_;
            return true;
        }
        if (survey_ != 0) {
            level = m_.surveys[survey_].label;
            survey_ = static_cast<uint32_t>(m_.surveys[survey_].parent);
            return true;
        }
        if (rootLevel_) {
            rootLevel_ = false;
            level = {};
            return true;
        }
        return false;
    }

private:
    const Model &m_;
    uint32_t survey_;
    std::string_view leaf_;
    bool atLeaf_, rootLevel_;
};

constexpr std::string_view kEllipsis = "\u2026";

constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ULL, kFnvPrime = 0x100000001b3ULL;

uint64_t fnv(uint64_t h, std::string_view s) {
    for (unsigned char c : s) h = (h ^ c) * kFnvPrime;
    return h;
}

}  // namespace

void AppendName(const Model &m, uint32_t survey, const std::string_view *leaf, size_t max, std::string &out) {
    // First the levels that are kept and their size, then each written from the end: no list
    // of the levels is made, since a name may have thousands.
    size_t size = 0, kept = 0;
    bool cut = false;
    std::string_view level;
    for (Levels walk(m, survey, leaf); walk.next(level);) {
        size_t grown = size + level.size() + (kept ? 1 : 0);
        if (kept && grown > max) {
            cut = true;
            break;
        }
        size = grown;
        ++kept;
    }
    const size_t base = out.size(), head = cut ? kEllipsis.size() + 1 : 0;
    out.resize(base + head + size);
    if (cut) {
        out.replace(base, kEllipsis.size(), kEllipsis);
        out[base + kEllipsis.size()] = m.separator;
    }
    size_t end = out.size();
    Levels walk(m, survey, leaf);
    for (size_t k = 0; k < kept && walk.next(level); ++k) {
        if (k) out[--end] = m.separator;
        end -= level.size();
        out.replace(end, level.size(), level);
    }
}

std::string_view NameText::operator()(uint32_t nameIndex) {
    const std::string_view level = m_.nameLevel(nameIndex);
    const uint32_t survey = m_.nameSurvey[nameIndex];
    // A name kept whole is its own one level.
    if (survey == kNone) return level;
    if (survey != survey_) {
        // The survey's part with the separator, when it is short enough to be kept whole.
        buf_.clear();
        if (survey != 0) AppendName(m_, survey, nullptr, max_, buf_);
        buf_ += m_.separator;
        survey_ = survey;
        prefix_ = buf_.size();
        prefixShort_ = max_ == kWholeName || (buf_.compare(0, kEllipsis.size(), kEllipsis) != 0 && prefix_ <= max_);
    }
    if (prefixShort_ && (max_ == kWholeName || prefix_ + level.size() <= max_)) {
        buf_.resize(prefix_);
        buf_ += level;
        return buf_;
    }
    // A long name: the survey's part is made anew, and the next name makes its own again.
    buf_.clear();
    survey_ = kNone;
    AppendName(m_, survey, &level, max_, buf_);
    return buf_;
}

std::pair<std::string_view, std::string_view> NameText::parts(uint32_t nameIndex) {
    const std::string_view level = m_.nameLevel(nameIndex);
    // Such a level has a survey or the top before it, which cannot be kept with it.
    if (max_ != kWholeName && level.size() > max_ && m_.nameSurvey[nameIndex] != kNone) {
        mark_.assign(kEllipsis);
        mark_ += m_.separator;
        return {mark_, level};
    }
    return {(*this)(nameIndex), {}};
}

std::string Model::name(uint32_t nameIndex) const {
    const std::string_view level = nameLevel(nameIndex);
    if (nameSurvey[nameIndex] == kNone) return std::string(level);
    std::string out;
    AppendName(*this, nameSurvey[nameIndex], &level, kWholeName, out);
    return out;
}

std::string Model::surveyName(uint32_t survey, size_t max) const {
    std::string out;
    AppendName(*this, survey, nullptr, max, out);
    return out;
}

bool Model::nameIs(uint32_t nameIndex, std::string_view text) const {
    const uint32_t survey = nameSurvey[nameIndex];
    if (survey == kNone) return nameLevel(nameIndex) == text;
    // From the end, a level at a time.
    const std::string_view own = nameLevel(nameIndex);
    std::string_view level;
    bool first = true;
    for (Levels walk(*this, survey, &own); walk.next(level);) {
        if (!first) {
            if (text.empty() || text.back() != separator) return false;
            text.remove_suffix(1);
        }
        first = false;
        if (text.size() < level.size() || text.substr(text.size() - level.size()) != level) return false;
        text.remove_suffix(level.size());
    }
    return text.empty();
}

bool Model::nameIn(uint32_t nameIndex, uint32_t survey) const {
    if (survey == 0) return true;
    uint32_t s = nameSurvey[nameIndex];
    if (s == kNone) {
        // Kept whole: its text starts with the survey's name and the separator.
        if (nameLevel(nameIndex).find(separator) == std::string_view::npos) return false;
        const std::string prefix = surveyName(survey) + separator;
        return nameLevel(nameIndex).substr(0, prefix.size()) == prefix;
    }
    for (const uint32_t depth = surveys[survey].depth; s != 0 && surveys[s].depth > depth;)
        s = static_cast<uint32_t>(surveys[s].parent);
    return s == survey;
}

namespace detail {

NameHashes::NameHashes(const Model &m) : m_(m), surveyState_(m.surveys.size()) {
    const char sep[1] = {m.separator};
    if (surveyState_.empty()) return;
    surveyState_[0] = fnv(kFnvBasis, std::string_view(sep, 1));
    // A parent comes before its children.
    for (size_t t = 1; t < m.surveys.size(); ++t) {
        const uint32_t parent = static_cast<uint32_t>(m.surveys[t].parent);
        uint64_t h = parent == 0 ? kFnvBasis : surveyState_[parent];
        surveyState_[t] = fnv(fnv(h, m.surveys[t].label), std::string_view(sep, 1));
    }
}

uint64_t NameHashes::name(uint32_t nameIndex) const {
    const uint32_t survey = m_.nameSurvey[nameIndex];
    return fnv(survey == kNone ? kFnvBasis : surveyState_[survey], m_.nameLevel(nameIndex));
}

uint64_t NameHashes::text(std::string_view s) { return fnv(kFnvBasis, s); }

}  // namespace detail

}  // namespace model
