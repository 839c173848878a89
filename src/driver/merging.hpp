// The merge sub-menu and the correlation tables now live in
// scaling/merging_menu.hpp and scaling/correlation_menu.hpp.
#pragma once

#include "scaling/correlation_menu.hpp"
#include "scaling/merging_menu.hpp"
