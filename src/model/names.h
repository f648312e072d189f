// Station names as the model keeps them: each name as its survey in the survey tree and its own
// last level, so that a chain of thousands of levels, each with a station, costs memory in
// proportion to the file rather than to the square of its depth. Full names are made only when
// asked for, one at a time.
#ifndef VORDA_MODEL_NAMES_H
#define VORDA_MODEL_NAMES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model.h"

namespace model {

// The longest name a list of many writes whole: a longer one is "…", the separator and its last
// levels within this many bytes (its own level however long), since every group, folder, row or
// point of a survey or station names it and the full names of a chain of thousands of levels
// grow with the square of the depth.
inline constexpr size_t kShownNameMax = 256;
inline constexpr size_t kWholeName = ~size_t{0};

// Appends the name of survey s (leaf null), or of a name of that survey whose own level is
// *leaf, to out: whole, or shortened as above when it is longer than max bytes.
void AppendName(const Model &m, uint32_t survey, const std::string_view *leaf, size_t max, std::string &out);

// Names one at a time, whole or shortened to max bytes, in one buffer: the view lasts until the
// next call. Names of one survey follow each other in most files, so the survey's part is made
// once for them.
class NameText {
public:
    explicit NameText(const Model &m, size_t max = kWholeName) : m_(m), max_(max) {}
    std::string_view operator()(uint32_t nameIndex);
    // A station's first name; "" for an unnamed point.
    std::string_view station(uint32_t s) {
        return m_.stationName[s] == kNone ? std::string_view{} : (*this)(m_.stationName[s]);
    }

    // The same name in two parts, its text the one and then the other: a name shortened before
    // an own level longer than max is "…" and the separator, then that level as the model keeps
    // it, so that writing a huge level does not copy it first.
    std::pair<std::string_view, std::string_view> parts(uint32_t nameIndex);

private:
    const Model &m_;
    size_t max_;
    std::string buf_, mark_;
    uint32_t survey_ = kNone;
    size_t prefix_ = 0;
    bool prefixShort_ = false;
};

namespace detail {
// A hash of each name's text, the same for equal names however each is kept, and of any text
// (HashText): for tables of names that are looked up by their text.
class NameHashes {
public:
    explicit NameHashes(const Model &m);
    uint64_t name(uint32_t nameIndex) const;
    static uint64_t text(std::string_view s);

private:
    const Model &m_;
    std::vector<uint64_t> surveyState_;  // the hash of each survey's name and the separator
};
}  // namespace detail

}  // namespace model

#endif
