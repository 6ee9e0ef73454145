#pragma once
// The bulk-insert worker's statement and the fill of its eight parameter arrays, written once:
// the worker of both programs runs this fill, and the tests and benchmarks call the same code,
// so what they insert and time is what the programs insert. No Qt; used on whichever thread
// owns the query.

#include "data/Query.h"

/// The worker's INSERT, text exact (the server takes it with its trailing ";").
inline constexpr const char* kBulkInsert =
    "INSERT INTO `tolvin_db`.`users` (`idUsers`,`Name`, `Family`, `Role`, `Login`, `Password`, "
    "`E-mail`, `Balance`)VALUES (:idUsers,:name, :family, :role, :login, :password, :email, "
    ":balance);";

/// The six text values every generated row gets.
struct BulkRowTexts {
    const char* name;
    const char* family;
    const char* role;
    const char* login;
    const char* password;
    const char* email;
};
/// The full program writes readable values.
inline constexpr BulkRowTexts kFullRowTexts{"SomeName",  "SomeFamily",   "SomeRole",
                                            "SomeLogin", "FillerPhrase", "SomeEmail"};
/// The single-purpose program writes each parameter's own name.
inline constexpr BulkRowTexts kSingleRowTexts{"name",  "family",   "role",
                                              "login", "password", "email"};
/// Balance of every generated row.
inline constexpr double kBulkBalance = 2000.12;

/// Sets the query's array size to n, then for each row i sets its eight elements (idUsers
/// i + 1, the six texts, Balance kBulkBalance), looking each parameter up by name for every
/// element, as the worker always has. The query must hold kBulkInsert.
void FillBulkRows(TFDQuery& q, int n, const BulkRowTexts& texts);
