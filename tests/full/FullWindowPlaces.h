#pragma once
// Where the full program's controls belong (client coordinates of each control's parent):
// panels in the form, buttons docked inside their panel's 1-pixel border, grids taking the rest.

#include <QRect>

namespace rvfull {

struct Place {
    const char* name;   // the control's object name
    QRect rect;
};

inline const Place kWindowPlaces[] = {
    {"TopPanel", {0, 0, 716, 41}},      {"AddRecords", {1, 1, 193, 39}},
    {"bTerminate", {320, 8, 129, 25}},  {"StatusBar1", {0, 346, 716, 19}},
    {"NamePanel", {0, 41, 209, 305}},   {"FamilyPanel", {209, 41, 209, 305}},
    {"bOpenNames", {1, 1, 207, 32}},    {"bOpenFamilies", {1, 1, 207, 32}},
    {"DBGridNames", {1, 33, 207, 271}}, {"DBGridFamilies", {1, 33, 207, 271}},
};

}   // namespace rvfull
