// Sections of the command file whose content is not written yet: the
// coupled sets and constraint equations.
#include "translate/geo/writer.h"

namespace geo {

void geo_write_couplings(GeoState&) {}

}  // namespace geo
