// The words the tool uses for item kinds, flags and times.
#ifndef SURVEY_WORDS_H
#define SURVEY_WORDS_H

#include <ctime>
#include <string>

namespace survey {

// Short names of item kinds ("leg", "station", ...), and plural words for reports.
const char *KindName(int code);
const char *KindPlural(int code);

// Flag bits in words, e.g. "surface,splay"; bits without a name come out as hex.
std::string LegFlagWords(int flags);
std::string StationFlagWords(int flags);

// Time as ISO 8601 UTC: "2019-06-30" when it is midnight and dateOnlyAtMidnight, else
// "2019-06-30T12:00:00Z".
std::string IsoTime(time_t t, bool dateOnlyAtMidnight);

}  // namespace survey

#endif
