#pragma once

#include "config/asset_table.hpp"

// The table generated at build time from the UI build output (empty when there was none).
AssetTable compiled_asset_table();
