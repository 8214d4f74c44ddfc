// The analysis's geometry and rules (tracksift's), under the names the rest
// of framewatch uses for them.
#ifndef FRAMEWATCH_OUTPUT_ANALYSIS_TYPES_H
#define FRAMEWATCH_OUTPUT_ANALYSIS_TYPES_H

#include "box.h"
#include "rules.h"
#include "tracker.h"

namespace framewatch {

using tracksift::Anchor;
using tracksift::Box;
using tracksift::Crossing;
using tracksift::LineRule;
using tracksift::NormPoint;
using tracksift::PixelLine;
using tracksift::PixelRegion;
using tracksift::PixelRules;
using tracksift::RegionRule;
using tracksift::Rules;
using tracksift::Track;

using tracksift::anchor_name;
using tracksift::crossing_name;
using tracksift::load_rules;
using tracksift::rules_to_json;
using tracksift::to_pixels;

}  // namespace framewatch

#endif
