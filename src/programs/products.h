// The accounting programs the agent knows, and the product keys by which
// every other subsystem names them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvik::programs {

// Product keys. POHODA's key is "pohoda", but `product` gives "" for it.
inline constexpr char kPohoda[] = "pohoda";
inline constexpr char kPamica[] = "pamica";
inline constexpr char kOmega[] = "omega";
inline constexpr char kOlymp[] = "olymp";
inline constexpr char kOnix[] = "onix";
inline constexpr char kMRP[] = "mrp";
inline constexpr char kFlexi[] = "flexi";

// An ABRA Flexi server as the program in use: "flexi:" + its address.
inline constexpr char kFlexiPrefix[] = "flexi:";
bool isFlexiTarget(std::string_view target);
std::string flexiTarget(std::string_view address);
// The address of a Flexi target; "" for anything else.
std::string flexiAddress(std::string_view target);

// The executables a user may choose.
const std::vector<std::string>& programExes();
// The image names under which the programs run.
const std::vector<std::string>& programProcesses();
// The lower-case image names of a product's processes (its login dialogs);
// empty for products without a login dialog of their own.
const std::vector<std::string>& productImages(std::string_view product);

// The product key of a program path: "flexi" for a Flexi target, "mrp",
// "olymp", "omega", "pamica", "onix"; "" for POHODA and anything unknown.
std::string product(std::string_view path);
// The product whose login the program uses: "mrp", "olymp", "omega",
// "pohoda" or "pamica"; "" for ONIX and Flexi targets.
std::string programLoginProduct(std::string_view path);
// The path's file name is one of programExes, without regard to case.
bool isProgram(std::string_view path);
// Whether a path may become the chosen program by its place: an ABRA Flexi
// target, or a path outside the agent's own data folder, where calls write
// files of their choosing (the work folder) and the choice itself is kept.
// Every way a program is chosen (the saved choice, the guard's approval, the
// window's and the server's choice) asks this, and so does every run of the
// chosen program with a kept password: a program the server planted must
// never be run, least of all with the user's login.
bool programPlaceAllowed(std::string_view exe, std::string_view dataFolder);

}  // namespace orvik::programs
