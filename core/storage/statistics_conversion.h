// The graph's statistics and their stored form (meta section 2), each way.
#pragma once

#include <memory>

#include "core/graph/statistics.h"
#include "core/storage/statistics_section.h"

namespace lumivale::core {

// The stored form, each map in name order so equal statistics give equal bytes.
StatisticsSection statistics_section(const GraphStatistics& stats);
std::shared_ptr<const GraphStatistics> graph_statistics(const StatisticsSection& section);

}  // namespace lumivale::core
