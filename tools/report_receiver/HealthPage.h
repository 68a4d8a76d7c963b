#pragma once
// The health report as one static HTML page: inline CSS and SVG, no script,
// no font, nothing fetched when it is opened. Two charts (failing runs per
// hour stacked by code, with a mark at each release's first download; and
// downloads per version per hour) and the tables of the text report. Every
// figure is also in the elements' data attributes, for reading the page back.
#include <string>

#include "HealthReport.h"

namespace receiver {

std::string HealthPage(const HealthFigures& figures, const TimeWindow& window);

}  // namespace receiver
