#pragma once
// Settings of the programs that are not part of a connection definition.

#include <string>

/// The database password of the built-in connection definition: $ROWVANE_DB_PASSWORD, else
/// Password= in [Database] of ~/.config/rowvane/rowvane.ini, else the default "quartzfen".
/// A faulty settings file falls back to the default (and is reported by no one: it holds a secret).
std::string DatabasePassword();
