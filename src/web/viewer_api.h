// The viewer's payloads, made from a loaded survey: the description and figures
// (api/survey), the arrays for drawing (api/model.bin), the passage walls (api/walls.bin and
// api/splay-walls.bin) and the station names (api/names and api/other-names).
// Pure functions; docs/model-bin.md describes each payload.
#ifndef VORDA_WEB_VIEWER_API_H
#define VORDA_WEB_VIEWER_API_H

#include <array>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model.h"
#include "pieces.h"

namespace web {

// A payload as pieces to be sent one after another: the bytes that had to be made, in parts
// made side by side, and between them the model's own arrays where the payload carries them as
// they are.
struct PayloadPieces {
    std::deque<std::string> made;          // the bytes made; a deque, so that none ever moves
    http::Pieces pieces;                   // in order: into made, and into the model's arrays
    // Appends bytes made for the payload as its next piece.
    void Add(std::string bytes);
    size_t size() const;
};

// The most parts a list or array is made in side by side by default: one for each CPU, up to
// four.
size_t DefaultMostParts();

// How a payload's long lists and arrays are made side by side.
struct Split {
    size_t mostParts = DefaultMostParts();
    // Called before each part's thread is started; true takes it as a thread that could not
    // start, so that the part runs on the calling thread. For tests.
    bool (*refuseThread)() = nullptr;
};

// The JSON text of api/survey, as pieces made side by side, and joined.
std::unique_ptr<const PayloadPieces> SurveyJsonPieces(const model::Model &m, const Split &split = {});
std::string SurveyJson(const model::Model &m);

// The bytes of api/model.bin, laid out by static/viewer/js/layout.json (payload_layout.h), as
// pieces that point into the model's arrays (which must outlive them) and the bytes made for
// the rest (the header, positions and cross-section sizes converted to Float32, padding).
// Throws std::length_error when the payload would not fit the layout's 32-bit sizes.
std::unique_ptr<const PayloadPieces> ModelBinPieces(const model::Model &m, const Split &split = {});
// Those pieces joined.
std::string ModelBin(const model::Model &m);

// The bytes of api/walls.bin, the passage tubes from the cross-sections, and of
// api/splay-walls.bin, those from the splays, with positions from ModelOrigin. Throw
// std::length_error as ModelBin does.
std::string WallsBin(const model::Model &m);
std::string SplayWallsBin(const model::Model &m);

// The JSON text of api/names: each station's first name as its survey, an index of api/survey's
// surveys (-1 for a name kept whole, and an unnamed point), and its own level ("" for an
// unnamed point): {"surveys": [...], "levels": [...]}. Full names are not sent, since a chain
// of thousands of levels makes them grow with the square of the depth.
std::unique_ptr<const PayloadPieces> NamesJsonPieces(const model::Model &m, const Split &split = {});
std::string NamesJson(const model::Model &m);  // those pieces joined

// The JSON text of api/other-names: [station, survey, level] for each name after a station's
// first, in station order and, for one station, in file order.
std::string OtherNamesJson(const model::Model &m);

// The point that the binary payload's positions are relative to: the middle of the bounding
// box in whole metres, so that float positions keep centimetres across a large cave.
std::array<double, 3> ModelOrigin(const model::Model &m);

// Appends s as a JSON string literal, invalid UTF-8 replaced as by model::ValidUtf8.
void AppendJsonString(std::string &out, std::string_view s);

}  // namespace web

#endif
