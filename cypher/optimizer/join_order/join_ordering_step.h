// The join-ordering step as the pass table names it.
#pragma once

#include "cypher/optimizer/join_order/join_ordering.h"
