// The apoc.periodic.submit, repeat, countdown, list and cancel procedures: the calling
// statement's side of the job scheduler (scheduler.h).
#pragma once

#include <span>
#include <vector>

#include "apoc/periodic/scheduler.h"
#include "cypher/operators/call/procedure_row.h"

namespace lumivale::apoc {

// One row per job, in order: name, delay, rate, done, cancelled (the flags as they are now).
std::vector<cypher::operators::ProcedureRow> job_rows(
    std::span<const apoc::scheduler::PeriodicJob> jobs);

// Installs the handler of the periodic_jobs family.
void install_periodic_job_procedures();

}  // namespace lumivale::apoc
