/*
 * Turns numeric item codes, flag sets and times into text. The kind functions map a code through a
 * switch and fall back to a generic word, so they never return null. Both flag functions share one
 * template and differ only in the table they pass.
 */
#include "words.h"

#include <cstdio>
#include <ctime>

#include "img.h"
#include "model.h"

namespace survey {

const char *KindName(int code) {
    switch (code) {
    case IMG_ITEM_MOVE: return "move";
    case IMG_ITEM_LINE: return "leg";
    case IMG_ITEM_LABEL: return "station";
    case IMG_ITEM_XSECT: return "xsect";
    case IMG_ITEM_XSECT_END: return "xsect-end";
    case IMG_ITEM_ERROR_INFO: return "error";
    default: return "unknown";
    }
}

const char *KindPlural(int code) {
    switch (code) {
    case IMG_ITEM_MOVE: return "moves";
    case IMG_ITEM_LINE: return "legs";
    case IMG_ITEM_LABEL: return "stations";
    case IMG_ITEM_XSECT: return "cross-sections";
    case IMG_ITEM_XSECT_END: return "cross-section ends";
    case IMG_ITEM_ERROR_INFO: return "error records";
    default: return "unknown items";
    }
}

namespace {

struct FlagWord {
    int mask;
    const char *word;
};

// Words come out in ascending bit order, whatever the table's order; zero flags give an empty
// string. An entry matches only if its mask is exactly one bit.
template <size_t N>
std::string flagWords(int flags, const FlagWord (&words)[N]) {
    std::string out;
    // Stops at bit 30 because bit 31 is the sign bit of a 32-bit int.
    for (int bit = 0; bit < 31; ++bit) {
        int mask = 1 << bit;
        if (!(flags & mask)) continue;
        if (!out.empty()) out += ',';
        const char *word = nullptr;
        for (const FlagWord &w : words)
            if (w.mask == mask) word = w.word;
        if (word) {
            out += word;
        } else {
            // The longest result, "0x40000000", takes 11 bytes with its NUL.
            char buf[16];
            std::snprintf(buf, sizeof buf, "0x%02x", mask);
            out += buf;
        }
    }
    return out;
}

constexpr FlagWord kLegWords[] = {
    {model::kLegSurface, "surface"}, {model::kLegDuplicate, "duplicate"}, {model::kLegSplay, "splay"}};
constexpr FlagWord kStationWords[] = {
    {model::kStationSurface, "surface"}, {model::kStationUnderground, "underground"},
    {model::kStationEntrance, "entrance"}, {model::kStationExported, "exported"},
    {model::kStationFixed, "fixed"},       {model::kStationUnnamed, "unnamed"},
    {model::kStationWall, "wall"}};

}  // namespace

std::string LegFlagWords(int flags) { return flagWords(flags, kLegWords); }

std::string StationFlagWords(int flags) { return flagWords(flags, kStationWords); }

std::string IsoTime(time_t t, bool dateOnlyAtMidnight) {
    struct tm tm {};
    // Fails when the year does not fit in struct tm.
    if (!gmtime_r(&t, &tm)) return "unknown";
    char buf[64];
    // Midnight is judged in UTC: with the option set, 86400 gives "1970-01-02" but 86401 gives
    // "1970-01-02T00:00:01Z".
    if (dateOnlyAtMidnight && tm.tm_hour == 0 && tm.tm_min == 0 && tm.tm_sec == 0)
        std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    else
        std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace survey
