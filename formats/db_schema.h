// Schema of the problem database: the tables named after the problem, their
// record sizes, and the record ids and field words that the solvers read.
// Words are 32-bit little-endian and counted from word 0 of a record, which
// holds the record number (record id + 1); the byte offset of a field is
// 4 x word. Record ids are 0-based. Where a table has one record per node,
// element, set or system, its record id is that number - 1.
//
// The model loaders and the test-support builder both use these names, so a
// field is written where it is read. Fields of the frequency and thermal
// analyses are here too, beside the static ones they share a table with.
#pragma once

#include <cstdint>

namespace formats::db {

// A table of the database: its extension and its record (page) size P.
struct Table {
    const char* ext;
    std::int32_t record_bytes;
    constexpr std::int32_t words() const { return record_bytes / 4; }
};

inline constexpr Table kMas{".MAS", 384};   // master table: options, refusals, status words
inline constexpr Table kNod{".NOD", 128};   // nodes
inline constexpr Table kDsp{".DSP", 512};   // supports and prescribed displacements; heat sources
inline constexpr Table kLod{".LOD", 2048};  // nodal loads and temperatures per load case
inline constexpr Table kEle{".ELE", 256};   // elements
inline constexpr Table kPsr{".PSR", 1792};  // element face loads per load case
inline constexpr Table kEpr{".EPR", 768};   // thermal element loads: generation, flux, convection, radiation
inline constexpr Table kEgr{".EGR", 128};   // element groups
inline constexpr Table kMat{".MAT", 2304};  // material sets
inline constexpr Table kRlc{".RLC", 640};   // real-constant sets
inline constexpr Table kItc{".ITC", 4096};  // temperature and time curves
inline constexpr Table kCsy{".CSY", 256};   // coordinate systems
inline constexpr Table kIlc{".ILC", 256};   // load-case records: accelerations, thermal step
inline constexpr Table kIni{".INI", 256};   // initial temperatures of a transient thermal run

// A field of the master table: record id and word.
struct MasField {
    std::int32_t record;
    std::int32_t word;
};

// .MAS, read by the option readers of the three solvers.
namespace mas {
inline constexpr MasField kThermalLoadSet{2, 31};  // heat: load set of .LOD (1-based)
inline constexpr MasField kQuiet{2, 33};           // non-zero: no message box on a fatal error
inline constexpr MasField kCoupling1{3, 6};        // refused when non-zero
inline constexpr MasField kCoupling2{3, 7};
inline constexpr MasField kBonding1{3, 21};  // refused when non-zero
inline constexpr MasField kBonding2{3, 22};
inline constexpr MasField kBonding3{3, 23};
inline constexpr MasField kReferencePlanes{3, 35};     // refused when non-zero
inline constexpr MasField kInitialTemperature{4, 11};  // heat: uniform initial temperature (f32)
inline constexpr MasField kFinalTime{4, 12};           // heat (f32)
inline constexpr MasField kThermalLoads{4, 16};        // statics: nodal temperatures are loads
inline constexpr MasField kGravityAllowed{4, 17};
inline constexpr MasField kAbsoluteOffset{4, 31};  // heat: absolute-temperature offset (f32)
inline constexpr MasField kRotationAllowed{4, 42};
inline constexpr MasField kTimeIncrement{4, 61};         // heat (f32)
inline constexpr MasField kPrintInterval{4, 62};         // heat
inline constexpr MasField kSaveInterval{4, 63};          // heat
inline constexpr MasField kFluxOutput{4, 64};            // heat
inline constexpr MasField kReferenceTemperature{4, 71};  // f32
inline constexpr MasField kStartTime{6, 30};             // heat (f32)
inline constexpr MasField kRestart{6, 39};               // heat
inline constexpr MasField kStefanBoltzmann{9, 9};        // heat (f32)
inline constexpr MasField kAnalysisType{9, 51};          // heat: bit 0 set = steady state; 0 = defaults
inline constexpr MasField kThermalOrder{9, 52};          // heat: element order
inline constexpr MasField kTolerance{9, 53};             // heat (f32)
inline constexpr MasField kMaxIterations{9, 54};         // heat
inline constexpr MasField kCapacity{9, 55};              // heat: 0 lumped, other consistent
inline constexpr MasField kCrackBonding{14, 5};          // refused when non-zero
inline constexpr MasField kCrackElements{16, 9};         // refused when non-zero
inline constexpr MasField kRunStatus{18, 20};            // written: 2 while running, 0 when solved
inline constexpr MasField kAnalysisKind{21, 17};         // written when solved
inline constexpr MasField kStrainEnergy{3, 26};          // written: f32
inline constexpr MasField kSolveSeconds{24, 10};         // written: whole seconds of the run
inline constexpr MasField kFreqRunStatus{18, 22};        // freqsolve's run status
inline constexpr MasField kFreqSolveSeconds{24, 16};     // freqsolve's whole seconds
inline constexpr std::int32_t kCaseRecord = 22;          // word k (1..50): load case k active when mod 10 != 0
inline constexpr MasField kElementOrder{25, 1};          // 0 = from the elements
inline constexpr MasField kNoContinuity{25, 2};          // statics: 0 = rotation continuity on
inline constexpr MasField kOptionBits{25, 20};           // statics: ORed into the option word
inline constexpr MasField kFreqElementOrder{25, 21};     // frequency: element order
inline constexpr MasField kModeCount{25, 22};            // frequency: modes wanted
inline constexpr MasField kUpperFrequency{25, 24};       // frequency: Hz (f32), 0 = none
inline constexpr MasField kFreqNoContinuity{25, 25};     // frequency: 0 = continuity constraints on
inline constexpr MasField kFreqOptionBits{25, 40};       // frequency: ORed into the option word
inline constexpr MasField kLoadOption1{29, 73};          // refused when non-zero
inline constexpr MasField kTwoSystems{30, 70};           // refused when non-zero
inline constexpr MasField kLoadOption2{30, 72};          // refused when non-zero
inline constexpr MasField kLoadOption3{30, 64};          // refused when non-zero
inline constexpr MasField kScenarioKind{31, 17};
inline constexpr MasField kScenarioNumber{31, 18};  // non-zero: the scenario line is shown
// Records that every database has (options, refusals, status).
inline constexpr std::int32_t kPresentRecords[] = {2, 3, 4, 14, 16, 18, 21, 22, 24, 25, 29, 30, 31};
}  // namespace mas

// .NOD, one record per node.
namespace nod {
inline constexpr int kX = 5, kY = 6, kZ = 7;  // f32 coordinates
}

// .ELE, one record per element.
namespace ele {
inline constexpr int kGroup = 1;      // group number (1-based)
inline constexpr int kMaterial = 2;   // material set number (1-based)
inline constexpr int kRealSet = 3;    // real-constant set number (1-based, 0 none)
inline constexpr int kNodeCount = 4;  // n
inline constexpr int kFirstNode = 5;  // node numbers in words 5 .. 4 + n
inline constexpr int kMaxNodes = 26;  // words 5 .. 30
inline constexpr int kClass = 31;     // element class
inline constexpr int kCornerClass = 33;
inline constexpr int kCsys = 40;  // element coordinate system
}  // namespace ele

// .EGR, one record per element group.
namespace egr {
inline constexpr int kType = 1;         // element type code, 0 = group not defined
inline constexpr int kFirstOption = 2;  // options 1..6 in words 2..7; option 3 is the planar kind
inline constexpr int kOptions = 6;
}  // namespace egr

// .MAT, one record per material set: triplets {f32 value, i32 curve, i32
// second curve} from word 3t + 1.
namespace mat {
inline constexpr int triplet_word(int t) { return 3 * t + 1; }
inline constexpr int kTriplets = 13;  // the structural triplets
inline constexpr int kYoung = 0;      // triplets 0..2: E x, y, z
inline constexpr int kPoisson = 3;    // triplets 3..5
inline constexpr int kShear = 6;      // triplets 6..8
inline constexpr int kExpansion = 9;  // triplets 9..11
inline constexpr int kDensity = 12;
inline constexpr int kSpecificHeat = 13;  // thermal triplets from here
inline constexpr int kConductivity = 14;  // 14..16: x, y, z
inline constexpr int kLinkConductance = 17;
}  // namespace mat

// .RLC, one record per real-constant set.
namespace rlc {
inline constexpr int kCount = 1;
inline constexpr int kGroup = 2;       // heat: the group a radiation link's set belongs to
inline constexpr int kFirstValue = 4;  // f32 values from word 4
}  // namespace rlc

// .CSY, one record per coordinate system.
namespace csy {
inline constexpr int kType = 1;     // 1 cartesian, 2 spherical, 3 cylindrical; below 1: negated, global axes
inline constexpr int kAxes = 40;    // nine f64, row-major; its columns are the local axes
inline constexpr int kOrigin = 58;  // three f64
inline constexpr int axes_word(int row, int col) { return kAxes + 2 * (3 * row + col); }
}  // namespace csy

// .ITC: curve c (1..100) of the temperature curves uses the word pair
// 199 + 2c, 200 + 2c of each record, time curves the pair 2c - 1, 2c.
namespace itc {
inline constexpr int kMaxCurves = 100;
inline constexpr std::int32_t kMarkRecord = 0;         // first word of the pair non-zero: defined
inline constexpr std::int32_t kCountRecord = 1;        // point count in the first word
inline constexpr std::int32_t kFirstPointRecord = 10;  // point j (1-based) in record 9 + j
inline constexpr int temperature_word(int c) { return 199 + 2 * c; }
inline constexpr int time_word(int c) { return 2 * c - 1; }
}  // namespace itc

// .DSP, one record per node.
namespace dsp {
inline constexpr int kCsys = 1;
inline constexpr int kCode = 2;         // decimal digits, units first: x, y, z, rx, ry, rz constrained
inline constexpr int kTranslation = 3;  // f32 x, y, z
inline constexpr int kRotation = 6;     // f32 x, y, z
inline constexpr int kHeatSource = 18;  // heat: f32 nodal heat source
inline constexpr int kHeatSourceTimeCurve = 21;
inline constexpr int kHeatSourceTemperatureCurve = 22;
inline constexpr int kSecondSet = 69;  // non-zero: a second set of prescribed values
}  // namespace dsp

// .LOD, one record per node; a block of nine words per load case c (0-based).
namespace lod {
inline constexpr int kMaxCases = 50;
inline constexpr int kTimeCurve = 20;  // heat: time curve of the prescribed temperature
inline constexpr int block(int c) { return 21 + 9 * c; }
inline constexpr int kCsys = 0;         // words of a block
inline constexpr int kFlags = 1;        // digits: force x, y, z, moment x, y, z, temperature
inline constexpr int kForce = 2;        // f32 x, y, z
inline constexpr int kMoment = 5;       // f32 x, y, z
inline constexpr int kTemperature = 8;  // f32
inline constexpr int kTemperatureDigit = 6;
}  // namespace lod

// .PSR, one record per element; a block of eight words per load case c.
namespace psr {
inline constexpr int block(int c) { return 11 + 8 * c; }
inline constexpr int kFaceCode = 0;  // digit of face f: 0 none, 1..3 along an axis of the system, 4 normal
inline constexpr int kValue = 1;     // f32 values of faces 0..5
inline constexpr int kCsys = 7;
}  // namespace psr

// .ILC, one record per load case.
namespace ilc {
inline constexpr int kFlags = 2;         // units digit: gravity on; tens and up: rotation on
inline constexpr int kVectors = 14;      // six f32 3-vectors: acceleration, four angular, rotation centre
inline constexpr int kThermalStep = 38;  // 0 = temperatures from .LOD
}  // namespace ilc

// .EPR, one record per element (thermal); f = face 0..5.
namespace epr {
inline constexpr int kRadiationAmbient = 1;
inline constexpr int kRadiationAmbientTimeCurve = 7;
inline constexpr int kRadiationFactor1 = 13;
inline constexpr int kRadiationFactorCurve = 19;
inline constexpr int kRadiationFactor2 = 25;
inline constexpr int kRadiationFlags = 31;
inline constexpr int kConvectionFlags = 36;
inline constexpr int kFilm = 37;
inline constexpr int kConvectionAmbient = 43;
inline constexpr int kGeneration = 49;  // f32 heat generation
inline constexpr int kFluxCurve = 51;
inline constexpr int kFluxFlags = 62;
inline constexpr int kFlux = 63;
inline constexpr int kFilmTimeCurve = 69;
inline constexpr int kConvectionAmbientTimeCurve = 75;
inline constexpr int kFluxTimeCurve = 81;
inline constexpr int kGenerationTimeCurve = 87;
inline constexpr int kGenerationTemperatureCurve = 88;
inline constexpr int kFilmCurve = 89;
}  // namespace epr

// .INI, one record per node.
namespace ini {
inline constexpr int kTemperature = 24;  // f32
}

}  // namespace formats::db
