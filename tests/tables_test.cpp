// The fifteen tables the show computes at start-up, byte for byte: a hash of each against the
// list in tests/golden/start_tables.txt. The desktop and the WebAssembly builds both run this, so
// their maths libraries must give the same bytes. SARVEL_UPDATE_GOLDEN=1 writes the list anew.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "effects/bump.h"
#include "effects/fractal.h"
#include "effects/layer.h"
#include "effects/surface.h"
#include "effects/wave.h"
#include "platform/platform.h"
#include "platform/virtual/virtual_backend.h"
#include "tests/support/hash.h"
#include "video/palettes.h"

namespace {

// The list lives in the source tree, so an update changes the file kept there and not a copy among
// the build's output.
const std::string kListPath = std::string(SARVEL_SOURCE_DIR) + "/tests/golden/start_tables.txt";

// Each table as "name bytes hash", built by the show's own functions.
std::map<std::string, std::string> build_tables() {
    std::map<std::string, std::string> tables;
    // std::hex comes after the size, so the size is written in decimal and the hash in
    // hexadecimal: the first palette's line starts with 768. The name is the map key, so a name
    // used twice would replace the earlier table and leave fewer than fifteen entries.
    auto add = [&tables](const char* name, const void* data, std::size_t size) {
        std::ostringstream line;
        line << size << " " << std::hex << fnv1a64(data, size);
        tables[name] = line.str();
    };
    virtual_backend_install({});
    uint8_t palette[768];
    BuildComputedPalette(palette);
    add("computed_palette", palette, sizeof palette);
    // This call takes no buffer. Its colours are read back from Dac, so they are hashed before
    // later code can load others.
    LoadRampPalette();
    add("ramp_palette", Dac.rgb, sizeof Dac.rgb);
    BuildWaveTable();
    add("wave", WaveTable, sizeof WaveTable);
    BuildLightTable();
    add("light", LightTable, sizeof LightTable);
    BumpSetup();
    add("bump_path_x", BumpPathX, sizeof BumpPathX);
    add("bump_path_y", BumpPathY, sizeof BumpPathY);
    LayerLightSetup();
    add("layer_path_x", LayerPathX, sizeof LayerPathX);
    add("layer_path_y", LayerPathY, sizeof LayerPathY);
    SurfaceSetup();
    add("surface_path", SurfacePath, sizeof SurfacePath);
    add("surface_table", SurfaceTable, 64000 * sizeof(uint16_t));
    add("fractal_surface_height", SurfaceHeightMap, 65536);
    std::vector<uint8_t> map(65536);
    GenerateFractalTexture(map.data(), 945, 23574);
    add("fractal_surface_texture", map.data(), map.size());
    LayerSetup();
    add("fractal_warp_x", LayerWarpX, 65536);
    add("fractal_warp_y", LayerWarpY, 65536);
    add("fractal_layer_source", LayerSource, sizeof LayerSource);
    return tables;
}

TEST(StartTables, AllFifteenMatchTheListByteForByte) {
    const std::map<std::string, std::string> tables = build_tables();
    ASSERT_EQ(tables.size(), 15u);
    // The variable's presence counts, not its value, so even an empty one rewrites the list. The
    // count above is checked first, so a run with a table missing stops before it touches the
    // file.
    if (std::getenv("SARVEL_UPDATE_GOLDEN") != nullptr) {
        std::ofstream out(kListPath);
        for (const auto& [name, line] : tables) out << name << " " << line << "\n";
        GTEST_SKIP() << "table list written to " << kListPath;
    }
    std::ifstream in(kListPath);
    ASSERT_TRUE(in.good()) << "no table list at " << kListPath;
    std::map<std::string, std::string> expected;
    // Size and hash are read as text and joined by one space, the form that add gives them, so a
    // table name must hold no space.
    std::string name, size, hash;
    while (in >> name >> size >> hash) expected[name] = size + " " + hash;
    // With fifteen names on both sides and each listed one looked up below, no built table can be
    // absent from the list unnoticed.
    ASSERT_EQ(expected.size(), 15u);
    for (const auto& [table, line] : expected) {
        const auto it = tables.find(table);
        ASSERT_NE(it, tables.end()) << table;
        EXPECT_EQ(it->second, line) << table;
    }
}

}  // namespace
