// Sections of the command file whose content is not written yet (curves,
// materials, loads, initial conditions,
// superelements, NL_GS, options, inertia and analysis commands).
#include "translate/geo/writer.h"

namespace geo {

void geo_write_curves(GeoState&) {}
void geo_write_materials(GeoState&) {}
void geo_write_loads(GeoState&) {}
void geo_write_face_loads(GeoState&) {}
void geo_write_initial(GeoState&) {}
void geo_write_superelements(GeoState&) {}
void geo_write_nl_gs(GeoState&) {}
void geo_write_options(GeoState&) {}
void geo_write_inertia(GeoState&) {}
void geo_write_analysis(GeoState&) {}

}  // namespace geo
