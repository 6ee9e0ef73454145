#pragma once
// Settings of the programs that are not part of a connection definition.

#include <string>

/// The database password of the built-in connection definition: $ROWVANE_DB_PASSWORD when set
/// and not empty, else Password= in [Database] of ${XDG_CONFIG_HOME:-~/.config}/rowvane/
/// rowvane.ini, else the default "quartzfen". The file is read by the definition files' rules
/// (ReadIniFile): letter case of the section and key ignored, blanks around the value dropped,
/// the first Password= wins; then one pair of matching quotes around the value ("..." or
/// '...') is removed, so that blanks at its ends can be written. A faulty file (a bad line, a
/// section twice, a NUL byte, not a regular file, larger than 4 MiB) counts as no file: it is
/// reported by no one, since it holds a secret. scripts/lib.sh (rv_password) keeps these same
/// rules; a test runs both over a table of files.
std::string DatabasePassword();
