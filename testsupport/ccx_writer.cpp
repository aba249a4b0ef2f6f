// Writes the peer solver's input deck for a CcxModel and reads its printed
// displacements back (see ccx_writer.h). Numbers are written with 17
// significant digits so that both programs see the same geometry and loads.
#include "testsupport/ccx_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

namespace testsupport {

namespace {

// A number as the peer reads it: at most 20 characters a field, with as
// many digits as fit (17 where they do).
std::string num(double v) {
    char b[40];
    // Digits drop from 17 until the text fits in 20 characters. -0.1 fits at once as
    // -0.10000000000000001 (20 characters), while -1.2345678901234567e-05 takes 23 and is cut to
    // 14 digits. The bound at 10 digits ends the loop whatever the length.
    for (int digits = 17;; --digits) {
        std::snprintf(b, sizeof b, "%.*g", digits, v);
        if (std::strlen(b) <= 20 || digits <= 10) return b;
    }
}

// The nodes and the solid elements, grouped by node count. Bricks of 8 and
// 20 nodes, tetrahedra of 4 and 10 and wedges of 6 and 15 list their nodes in the same
// order in both programs: corners, then the midside nodes edge by edge.
void write_mesh(std::ostream& o, const std::vector<CcxNode>& nodes, const std::vector<CcxHexa>& hexas) {
    o << "*NODE, NSET=NALL\n";
    for (const CcxNode& n : nodes) o << n.number << ", " << num(n.x) << ", " << num(n.y) << ", " << num(n.z) << "\n";
    // One pass per node count, because an *ELEMENT card names a single element type. The card is
    // written when the first element of that size turns up, so sizes without elements leave no
    // empty card. An element with another node count is not written.
    for (std::size_t size : {4u, 6u, 8u, 10u, 15u, 20u}) {
        bool any = false;
        for (const CcxHexa& e : hexas) {
            if (e.nodes.size() != size) continue;
            if (!any) o << "*ELEMENT, TYPE=C3D" << size << ", ELSET=EALL\n";
            any = true;
            o << e.number;
            // A data line holds at most 16 entries: the element number and 15 nodes. A 20-node
            // brick therefore breaks before its 16th node and puts the last 5 on a second line; a
            // 15-node wedge just fits on one.
            for (std::size_t k = 0; k < size; ++k) o << (k == 15 ? ",\n" : ", ") << e.nodes[k];
            o << "\n";
        }
    }
}

}  // namespace

CcxModel ccx_static_model(double E, double nu, const std::map<std::uint32_t, std::array<double, 3>>& coords,
                          const std::map<std::uint32_t, std::vector<int>>& hexas,
                          const std::map<std::uint32_t, int>& fixed,
                          const std::map<std::uint32_t, std::array<double, 3>>& forces) {
    // The maps hand over their entries in ascending number order, so equal input gives an equal
    // deck. Fields not set here keep their defaults: no modes, gravity, transforms or masses,
    // hence a plain static step.
    CcxModel m;
    m.E = E;
    m.nu = nu;
    for (const auto& [n, x] : coords) m.nodes.push_back({static_cast<int>(n), x[0], x[1], x[2]});
    for (const auto& [e, nodes] : hexas) m.hexas.push_back({static_cast<int>(e), nodes});
    // The prescribed values are left out and stay zero, so these supports hold their directions at
    // zero displacement.
    for (const auto& [n, code] : fixed) m.fixed.push_back({static_cast<int>(n), code});
    for (const auto& [n, f] : forces) m.loads.push_back({static_cast<int>(n), f[0], f[1], f[2]});
    return m;
}

// Model data (mesh, material, masses, transforms, supports) must come before *STEP; loads and
// print requests belong inside it. With modes requested the step is a frequency step and the
// function returns early.
std::string ccx_deck(const CcxModel& m) {
    std::ostringstream o;
    write_mesh(o, m.nodes, m.hexas);
    o << "*MATERIAL, NAME=M1\n*ELASTIC\n" << num(m.E) << ", " << num(m.nu) << "\n";
    // The length of the gravity vector serves twice: above zero it switches on the density and the
    // *DLOAD card, and it splits the vector into the magnitude and unit direction that GRAV takes.
    // (0, 0, -9.81) becomes 9.81 with direction 0, 0, -1.
    const double g = std::sqrt(m.gravity[0] * m.gravity[0] + m.gravity[1] * m.gravity[1] + m.gravity[2] * m.gravity[2]);
    if (m.modes > 0 || g > 0.0) {
        // The reader takes at most 20 characters per number.
        char b[40];
        // 13 digits fit even in the worst case: sign, point and an exponent such as e-308 add 7
        // characters, which makes 20.
        std::snprintf(b, sizeof b, "%.13g", m.density);
        o << "*DENSITY\n" << b << "\n";
    }
    o << "*SOLID SECTION, ELSET=EALL, MATERIAL=M1\n";
    // Each point mass an element of its own, numbered after the solids.
    int element = 0;
    // Mass elements continue from the highest solid number so that no element number is used
    // twice. If the highest solid is 12, two masses become elements 13 and 14 in the sets PM1 and
    // PM2.
    for (const CcxHexa& e : m.hexas) element = std::max(element, e.number);
    for (std::size_t k = 0; k < m.masses.size(); ++k) {
        o << "*ELEMENT, TYPE=MASS, ELSET=PM" << k + 1 << "\n" << ++element << ", " << m.masses[k].node << "\n";
        o << "*MASS, ELSET=PM" << k + 1 << "\n" << num(m.masses[k].mass) << "\n";
    }
    // Transforms by node, looked up again when the loads are written. The pointers refer into
    // m.transforms, which stays unchanged during the call.
    std::map<int, const CcxTransform*> turned;
    for (const CcxTransform& t : m.transforms) {
        turned[t.node] = &t;
        // *TRANSFORM applies to a node set, so each turned node gets a set of its own, named after
        // its number. TYPE=R takes six numbers: the x axis, then the y axis.
        o << "*NSET, NSET=T" << t.node << "\n" << t.node << "\n*TRANSFORM, NSET=T" << t.node << ", TYPE=R\n";
        for (int k = 0; k < 3; ++k) o << num(t.x_axis[static_cast<std::size_t>(k)]) << ", ";
        for (int k = 0; k < 3; ++k) o << num(t.y_axis[static_cast<std::size_t>(k)]) << (k < 2 ? ", " : "\n");
    }
    o << "*BOUNDARY\n";
    // Each decimal digit of the code is one direction, units first. Code 101 at node 7 gives 101 %
    // 10 = 1, 10 % 10 = 0 and 1 % 10 = 1, so the lines "7, 1, 1" and "7, 3, 3" fix x and z.
    for (const CcxSupport& s : m.fixed)
        for (int k = 0; k < 3; ++k)
            if ((s.code / (k == 0 ? 1 : k == 1 ? 10 : 100)) % 10) {
                o << s.node << ", " << k + 1 << ", " << k + 1;
                if (s.value[static_cast<std::size_t>(k)] != 0.0) o << ", " << num(s.value[static_cast<std::size_t>(k)]);
                o << "\n";
            }
    // A frequency step ends the deck here: gravity, nodal loads and the print requests below are
    // for the static step.
    if (m.modes > 0) {
        o << "*STEP\n*FREQUENCY\n" << m.modes << "\n*END STEP\n";
        return o.str();
    }
    o << "*STEP\n*STATIC\n";
    if (g > 0.0)
        o << "*DLOAD\nEALL, GRAV, " << num(g) << ", " << num(m.gravity[0] / g) << ", " << num(m.gravity[1] / g) << ", "
          << num(m.gravity[2] / g) << "\n";
    if (!m.loads.empty()) o << "*CLOAD\n";
    for (const CcxLoad& l : m.loads) {
        double f[3] = {l.fx, l.fy, l.fz};
        // A node with axes of its own takes its loads along them.
        if (const auto it = turned.find(l.node); it != turned.end()) {
            const auto& x = it->second->x_axis;
            const auto& y = it->second->y_axis;
            // The third axis is x cross y, and each local load component is the dot product of the
            // load with one axis; this holds only for orthonormal axes. With x = (0, 1, 0) and y =
            // (-1, 0, 0), z is (0, 0, 1) and the load (10, 0, 0) becomes (0, -10, 0).
            const std::array<double, 3> z = {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2],
                                             x[0] * y[1] - x[1] * y[0]};
            // A copy of the global components, since f is overwritten while later components still
            // need the old values. It hides the gravity magnitude g inside this block.
            const double g[3] = {f[0], f[1], f[2]};
            for (int k = 0; k < 3; ++k) {
                const auto& a = k == 0 ? x : (k == 1 ? y : z);
                f[k] = a[0] * g[0] + a[1] * g[1] + a[2] * g[2];
            }
        }
        for (int k = 0; k < 3; ++k)
            if (f[k] != 0.0) o << l.node << ", " << k + 1 << ", " << num(f[k]) << "\n";
    }
    // Turned nodes are printed in global axes too, so their results compare directly with those of
    // the other nodes.
    const char* global = m.transforms.empty() ? "" : ", GLOBAL=YES";
    o << "*NODE PRINT, NSET=NALL" << global << "\nU\n";
    if (m.print_reactions) o << "*NODE PRINT, NSET=NALL" << global << "\nRF\n";
    o << "*EL PRINT, ELSET=EALL\nS\n*END STEP\n";
    return o.str();
}

namespace {

// Rows of numbers of the table whose heading contains `heading`: `keys` leading
// integers, then `values` reals per row.
std::vector<std::vector<double>> table_rows(const std::string& dat, const char* heading, int keys, int values) {
    std::vector<std::vector<double>> rows;
    std::istringstream in(dat);
    std::string line;
    bool table = false;
    while (std::getline(in, line)) {
        // Tested before anything else, so a repeated heading opens the table again. Rows of
        // several tables with the same heading end up in one list, in file order.
        if (line.find(heading) != std::string::npos) {
            table = true;
            continue;
        }
        if (!table) continue;
        // Blank lines are skipped without ending the table; otherwise the gap between heading and
        // first row would close it at once.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::istringstream ls(line);
        std::vector<double> row(static_cast<std::size_t>(keys + values));
        bool ok = true;
        // With one key and three values, "12 1.0E-3 0.0 -2.0E-4" gives {12, 0.001, 0, -0.0002}. A
        // line with text or too few numbers fails; columns beyond those asked for are ignored.
        for (int k = 0; k < keys + values && ok; ++k) {
            if (k < keys) {
                long v;
                ok = static_cast<bool>(ls >> v);
                row[static_cast<std::size_t>(k)] = static_cast<double>(v);
            } else {
                ok = static_cast<bool>(ls >> row[static_cast<std::size_t>(k)]);
            }
        }
        if (!ok) {
            table = false;  // the next table begins
            continue;
        }
        rows.push_back(row);
    }
    return rows;
}

}  // namespace

std::map<int, std::array<double, 3>> ccx_read_displacements(const std::string& dat) {
    std::map<int, std::array<double, 3>> out;
    // Later rows overwrite earlier ones, so with several displacement tables a node keeps the
    // values of the last.
    for (const auto& r : table_rows(dat, "displacements", 1, 3)) out[static_cast<int>(r[0])] = {r[1], r[2], r[3]};
    return out;
}

std::map<int, std::array<double, 3>> ccx_read_reactions(const std::string& dat) {
    std::map<int, std::array<double, 3>> out;
    for (const auto& r : table_rows(dat, "forces (fx,fy,fz)", 1, 3)) out[static_cast<int>(r[0])] = {r[1], r[2], r[3]};
    return out;
}

std::map<int, std::array<double, 6>> ccx_read_element_stress(const std::string& dat) {
    std::map<int, std::array<double, 6>> sum;
    std::map<int, int> count;
    // The two keys are the element number and the integration point; the point is not used, as
    // rows are just added up per element. Rows of all stress tables in the text enter the mean.
    for (const auto& r : table_rows(dat, "stresses", 2, 6)) {
        const int e = static_cast<int>(r[0]);
        auto& s = sum[e];
        for (int k = 0; k < 6; ++k) s[static_cast<std::size_t>(k)] += r[static_cast<std::size_t>(2 + k)];
        ++count[e];
    }
    // Both maps are filled in the same loop, so the count is at least 1 here. Two rows with 10 and
    // 14 give 24 / 2 = 12.
    for (auto& [e, s] : sum)
        for (double& v : s) v /= count[e];
    return sum;
}

std::string ccx_heat_deck(const CcxHeatModel& m) {
    std::ostringstream o;
    write_mesh(o, m.nodes, m.hexas);
    o << "*MATERIAL, NAME=M1\n*CONDUCTIVITY\n" << num(m.k) << "\n";
    // A steady state has no heat storage term, so specific heat and density are written for
    // transient models alone.
    if (m.transient) o << "*SPECIFIC HEAT\n" << num(m.c) << "\n*DENSITY\n" << num(m.rho) << "\n";
    o << "*SOLID SECTION, ELSET=EALL, MATERIAL=M1\n";
    o << "*INITIAL CONDITIONS, TYPE=TEMPERATURE\nNALL, " << num(m.initial) << "\n";
    // Single nodes follow the NALL line so that their values replace the general one.
    for (const auto& f : m.initial_at) o << f.node << ", " << num(f.t) << "\n";
    // Loads and temperatures hold their full value from the start of the step.
    o << "*AMPLITUDE, NAME=HOLD\n0., 1., 1.e9, 1.\n";
    if (!m.radiation.empty())
        o << "*PHYSICAL CONSTANTS, ABSOLUTE ZERO=0., STEFAN BOLTZMANN=" << num(m.stefan_boltzmann) << "\n";
    // Raises the limit on increments, which a transient run with fixed steps soon passes: a total
    // of 100 with dt 0.1 needs 1000.
    o << "*STEP, INC=100000\n";
    if (m.transient)
        o << "*HEAT TRANSFER, DIRECT\n" << num(m.dt) << ", " << num(m.total) << "\n";
    else
        o << "*HEAT TRANSFER, STEADY STATE\n1., 1.\n";
    o << "*BOUNDARY, AMPLITUDE=HOLD\n";
    // 11 is the temperature's degree of freedom in the peer.
    for (const auto& f : m.fixed) o << f.node << ", 11, 11, " << num(f.t) << "\n";
    if (!m.films.empty()) {
        o << "*FILM, AMPLITUDE=HOLD\n";
        // The peer expects the ambient temperature before the film coefficient, so b is written
        // before a. *RADIATE below has the same order, with the emissivity last.
        for (const auto& f : m.films) o << f.element << ", F" << f.face << ", " << num(f.b) << ", " << num(f.a) << "\n";
    }
    if (!m.fluxes.empty() || !m.generation.empty()) {
        o << "*DFLUX, AMPLITUDE=HOLD\n";
        for (const auto& f : m.fluxes) o << f.element << ", S" << f.face << ", " << num(f.a) << "\n";
        for (const auto& [e, q] : m.generation) o << e << ", BF, " << num(q) << "\n";
    }
    if (!m.radiation.empty()) {
        // Radiation makes the step nonlinear: iterations until the residual
        // flux and the correction are far below the peer's defaults.
        o << "*CONTROLS, PARAMETERS=FIELD\n1.e-9, 1.e-9\n";
        o << "*RADIATE, AMPLITUDE=HOLD\n";
        for (const auto& f : m.radiation)
            o << f.element << ", R" << f.face << ", " << num(f.b) << ", " << num(f.a) << "\n";
    }
    o << "*NODE PRINT, NSET=NALL\nNT\n*END STEP\n";
    return o.str();
}

std::map<int, double> ccx_read_temperatures(const std::string& dat) {
    std::map<int, double> out;
    // A transient run can print one table per increment; overwriting by node leaves the
    // temperatures of the last.
    for (const auto& r : table_rows(dat, "temperatures", 1, 1)) out[static_cast<int>(r[0])] = r[1];
    return out;
}

std::vector<double> ccx_read_frequencies(const std::string& dat) {
    // Rows: mode number, eigenvalue, rad/time, cycles/time, imaginary part.
    std::vector<double> f;
    // Scanned here and not through table_rows, which would end the table at the column titles
    // between heading and first row.
    std::istringstream in(dat);
    std::string line;
    bool table = false;
    while (std::getline(in, line)) {
        if (line.find("E I G E N V A L U E   O U T P U T") != std::string::npos) {
            table = true;
            continue;
        }
        if (!table) continue;
        std::istringstream ls(line);
        long mode;
        double ev, rad, cyc;
        // The third real is the one kept: a row "1 394784. 628.319 100.0 0.0" gives 100 cycles per
        // time.
        if (ls >> mode >> ev >> rad >> cyc) {
            f.push_back(cyc);
        } else if (!f.empty() && line.find_first_not_of(" \t\r") != std::string::npos) {
            // Text before the first row is skipped, but after a row it ends the reading, so
            // numeric rows of a later table are not taken for frequencies.
            break;
        }
    }
    return f;
}

}  // namespace testsupport
