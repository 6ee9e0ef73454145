/*
 * Generates rows that differ only in their id, writing them straight into the query's parameter
 * arrays.
 */
#include "BulkFill.h"

void FillBulkRows(TFDQuery& q, int n, const BulkRowTexts& texts) {
    q.Params.SetArraySize(n);
    for (int i = 0; i < n; ++i) {
        // Ids restart at 1 on each fill (n = 3 gives 1, 2, 3), so the worker empties the table
        // first.
        q.ParamByName("idUsers")->AsIntegers[i] = i + 1;
        q.ParamByName("name")->AsStrings[i] = texts.name;
        q.ParamByName("family")->AsStrings[i] = texts.family;
        q.ParamByName("role")->AsStrings[i] = texts.role;
        q.ParamByName("login")->AsStrings[i] = texts.login;
        q.ParamByName("password")->AsStrings[i] = texts.password;
        q.ParamByName("email")->AsStrings[i] = texts.email;
        q.ParamByName("balance")->AsFloats[i] = kBulkBalance;
    }
}
