// Every export writer, for the procedures that pick one by format.
#pragma once

#include "apoc/export/csv_export.h"
#include "apoc/export/cypher_export.h"
#include "apoc/export/graphml_export.h"
#include "apoc/export/json_export.h"
