// A station name as the page makes it from api/names (or api/other-names) and api/survey.
#ifndef VORDA_TESTS_MODEL_PAGE_NAMES_H
#define VORDA_TESTS_MODEL_PAGE_NAMES_H

#include <nlohmann/json.hpp>
#include <string>

inline std::string PageName(const nlohmann::json &surveys, int64_t survey, const std::string &level, char sep) {
    if (survey < 0) return level;
    std::string name = level;
    for (int64_t t = survey; t > 0; t = surveys[t]["parent"].get<int64_t>())
        name = surveys[t]["label"].get<std::string>() + sep + name;
    return survey == 0 ? sep + name : name;
}

#endif
