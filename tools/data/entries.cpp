// The archive's sixteen entries, encoded and in a fixed order.
#include "tools/data/generators.h"

namespace gen {

namespace {
// Runs every picture generator and stores the results as named entries: pictures go through
// pcx::encode, while the table's bytes are stored as they are. The city comes first, because its
// brightness values feed the mouse picture.
archive::Entry pcx_entry(const char* name, const Picture& p) {
    return {name, pcx::encode(p.px, p.w, p.h, p.pal)};
}
}  // namespace

std::vector<archive::Entry> make_all_entries() {
    std::vector<double> city_brightness;
    // Must run before make_mouse, which reads the values filled in here; the finished picture is
    // kept so that it can still take third place in the list.
    const Picture city = make_city(&city_brightness);
    std::vector<archive::Entry> e;
    e.push_back(pcx_entry("font1.pcx", make_font()));
    e.push_back(pcx_entry("mouse.pcx", make_mouse(city_brightness)));
    e.push_back(pcx_entry("city.pcx", city));
    e.push_back(pcx_entry("bolle.pcx", make_bolle()));
    // Raw bytes: 320 x 200 offsets of two bytes each, low byte first.
    e.push_back({"table.tbl", make_table()});
    e.push_back(pcx_entry("flash.pcx", make_flash()));
    e.push_back(pcx_entry("emblem.pcx", make_emblem()));
    e.push_back(pcx_entry("sarvel.pcx", make_sarvel()));
    e.push_back(pcx_entry("sarvelic.pcx", make_sarvelic()));
    e.push_back(pcx_entry("endfirst.pcx", make_endfirst()));
    e.push_back(pcx_entry("mexico.pcx", make_mexico()));
    e.push_back(pcx_entry("end2nd.pcx", make_end2nd()));
    e.push_back(pcx_entry("talvorn.pcx", make_talvorn()));
    e.push_back(pcx_entry("venus.pcx", make_venus()));
    e.push_back(pcx_entry("venus2.pcx", make_venus2()));
    e.push_back(pcx_entry("embref.pcx", make_embref()));
    return e;
}

}  // namespace gen
