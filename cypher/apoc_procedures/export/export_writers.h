// Every export writer, for the procedures that pick one by format.
#pragma once

#include "cypher/apoc_procedures/export/csv_export.h"
#include "cypher/apoc_procedures/export/cypher_export.h"
#include "cypher/apoc_procedures/export/graphml_export.h"
#include "cypher/apoc_procedures/export/json_export.h"
