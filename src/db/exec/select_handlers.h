// The SELECT-side handlers the statement executor dispatches to: a SELECT over one table
// (execute_select_simple), a joined SELECT (execute_select_join) and the plan of EXPLAIN
// (render_explain; the executor charges its rows). Each returns the Rows of its statement or
// the error; none changes the database.
#pragma once

#include "db/select/explain.h"
#include "db/select/join.h"
#include "db/select/pipeline.h"
