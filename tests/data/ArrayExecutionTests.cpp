// Array execution against a real server: every row lands, in each transport, or none do.

#include "DataTestSupport.h"
#include "data/Errors.h"
#include "data/Query.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

using rvdata::Connect;
using rvdata::FillWorkerRows;
using rvtest::TestServer;

namespace {

class ArrayExecution : public ::testing::TestWithParam<TArrayDMLMode> {
protected:
    void SetUp() override { TestServer::Shared().exec("delete from tolvin_db.users"); }
};

TEST_P(ArrayExecution, InsertsExactlyTheRowsOfTheArrays) {
    auto c = Connect();
    TFDQuery q;
    q.SetConnection(c.get());
    q.ResourceOptions.ArrayDMLMode = GetParam();
    for (int n : {1, 1000}) {
        SCOPED_TRACE(n);
        TestServer::Shared().exec("delete from tolvin_db.users");
        FillWorkerRows(q, n);
        q.ResourceOptions.ArrayDMLSize = 2147483647;
        q.Execute(n, 0);
        auto& s = TestServer::Shared();
        EXPECT_EQ(s.scalar("select count(*) from tolvin_db.users"), n);
        EXPECT_EQ(s.scalar("select min(idUsers) from tolvin_db.users"), 1);
        EXPECT_EQ(s.scalar("select max(idUsers) from tolvin_db.users"), n);
        EXPECT_EQ(s.scalar("select count(*) from tolvin_db.users where Name='name' and "
                           "Family='family' and Role='role' and Login='login' and "
                           "Password='password' and `E-mail`='email' and Balance=2000.12"),
                  n);
    }
}

// A server may end a transaction on its own and still answer the statement in flight with OK
// (a Galera node that lost a certification conflict does). Here the transaction is ended by a
// statement the layer does not see; every piece after that would run in autocommit and stay.
TEST_P(ArrayExecution, APieceAnsweredOkWithoutItsTransactionEndsTheExecution) {
    auto& s = TestServer::Shared();
    auto c = Connect();
    TFDQuery q;
    q.SetConnection(c.get());
    q.ResourceOptions.ArrayDMLMode = GetParam();
    q.ResourceOptions.ArrayDMLSize = 100;
    FillWorkerRows(q, 1000);
    c->StartTransaction();
    c->ExecSQLDirect("COMMIT");   // ends the transaction behind the connection's back
    try {
        q.Execute(1000, 0);
        ADD_FAILURE() << "the execution reported success without its transaction";
    } catch (const EMySQLNativeException& e) {
        EXPECT_EQ(e.ErrorCode(), 1213u) << e.what();
        EXPECT_NE(std::string(e.what()).find("ended the transaction"), std::string::npos)
            << e.what();
    }
    c->Rollback();
    // Nothing was sent after the first piece that came back without its transaction.
    EXPECT_LE(s.scalar("select count(*) from tolvin_db.users"), 100);
}

TEST_P(ArrayExecution, AFailingRowLeavesNoPartOfTheBatch) {
    auto& s = TestServer::Shared();
    auto c = Connect();
    TFDQuery q;
    q.SetConnection(c.get());
    q.ResourceOptions.ArrayDMLMode = GetParam();
    // Small batches by count force several pieces; the duplicate sits in a late one.
    q.ResourceOptions.ArrayDMLSize = 700;
    FillWorkerRows(q, 3000, 2500);
    EXPECT_THROW(q.Execute(3000, 0), EMySQLNativeException);
    EXPECT_EQ(s.scalar("select count(*) from tolvin_db.users"), 0);
    // The connection is still good for the next job.
    FillWorkerRows(q, 10);
    q.Execute(10, 0);
    EXPECT_EQ(s.scalar("select count(*) from tolvin_db.users"), 10);
}

std::string ModeName(const ::testing::TestParamInfo<TArrayDMLMode>& p) {
    switch (p.param) {
        case TArrayDMLMode::Auto:
            return "Auto";
        case TArrayDMLMode::Bulk:
            return "Bulk";
        case TArrayDMLMode::MultiRowInsert:
            return "MultiRow";
        default:
            return "RowByRow";
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, ArrayExecution,
                         ::testing::Values(TArrayDMLMode::Auto, TArrayDMLMode::Bulk,
                                           TArrayDMLMode::MultiRowInsert, TArrayDMLMode::RowByRow),
                         ModeName);

TEST(ArrayExecutionLimits, PiecesFollowTheServersPacketLimit) {
    // A private server with a small packet limit: 200,000 rows (~16 MB on the wire) cannot
    // travel in one packet, so the execution must split and still land every row.
    rvtest::ServerOptions o;
    o.extraArgs = {"--max-allowed-packet=1M"};
    TestServer small(o);
    TFDConnection c;
    c.ConnectionDefName = rvdata::DefinitionFor(small, "SmallPacket");
    c.Open();
    EXPECT_EQ(c.MaxAllowedPacket(), 1024u * 1024u);
    for (TArrayDMLMode mode : {TArrayDMLMode::Bulk, TArrayDMLMode::MultiRowInsert}) {
        small.exec("delete from tolvin_db.users");
        TFDQuery q;
        q.SetConnection(&c);
        q.ResourceOptions.ArrayDMLMode = mode;
        FillWorkerRows(q, 200000);
        q.Execute(200000, 0);
        EXPECT_EQ(small.scalar("select count(*) from tolvin_db.users"), 200000);
        EXPECT_EQ(q.RowsAffected(), 200000u);
    }
}

TEST(ArrayExecutionLimits, EmptyNegativeAndImpossibleSizes) {
    auto& s = TestServer::Shared();
    s.exec("delete from tolvin_db.users");
    auto c = Connect();
    TFDQuery q;
    q.SetConnection(c.get());
    q.SQL.SetText(kBulkInsert);
    q.Params.SetArraySize(0);
    EXPECT_NO_THROW(q.Execute(0, 0));   // nothing to insert is not an error
    EXPECT_EQ(s.scalar("select count(*) from tolvin_db.users"), 0);
    EXPECT_THROW(q.Params.SetArraySize(-5), EFDException);
    try {
        q.Params.SetArraySize(2147483647);
        FAIL() << "an array this large cannot be held";
    } catch (const EFDException& e) {
        EXPECT_NE(std::string(e.what()).find("memory"), std::string::npos) << e.what();
    }
    EXPECT_THROW(q.Execute(5, 0), EFDException);   // more rows than the arrays hold
}

// Arrays of several megabytes are stored apart from the small ones (kernel-mapped, zero from
// the start): slots never given a value must still be NULL, values must survive a change of
// the parameter's type, and both kinds of storage must travel in one execution.
TEST(ArrayExecutionLimits, LargeArraysKeepNullsAndValuesInEveryTransport) {
    constexpr int n = 300000;   // ids 1.2 MB (heap), the texts' pointers and lengths 2.4 MB each
    auto& s = TestServer::Shared();
    auto c = Connect();
    for (TArrayDMLMode mode : {TArrayDMLMode::Bulk, TArrayDMLMode::MultiRowInsert}) {
        SCOPED_TRACE(static_cast<int>(mode));
        s.exec("delete from tolvin_db.users");
        TFDQuery q;
        q.SetConnection(c.get());
        q.ResourceOptions.ArrayDMLMode = mode;
        q.SQL.SetText(
            "insert into tolvin_db.users (idUsers, Name, Family, Balance) "
            "values (:id, :name, :family, :balance)");
        q.Params.SetArraySize(n);
        TFDParam* id = q.ParamByName("id");
        TFDParam* name = q.ParamByName("name");
        TFDParam* family = q.ParamByName("family");
        TFDParam* balance = q.ParamByName("balance");
        for (int i = 0; i < n; ++i) {
            id->AsIntegers[i] = i + 1;
            if (i % 1000 != 999) name->AsStrings[i] = (i % 2 == 0) ? "even" : "odd";
            if (i % 3 == 0) family->AsIntegers[i] = i;   // integers first ...
        }
        family->AsStrings[1] = "text";    // ... then the whole parameter becomes text
        balance->AsFloats[n - 1] = 1.5;   // one value; every other slot stays NULL
        q.Execute(n, 0);

        EXPECT_EQ(s.scalar("select count(*) from tolvin_db.users"), n);
        EXPECT_EQ(s.scalar("select sum(idUsers) from tolvin_db.users"),
                  static_cast<long long>(n) * (n + 1) / 2);
        EXPECT_EQ(s.scalar("select count(*) from tolvin_db.users where Name is null"), n / 1000);
        EXPECT_EQ(s.scalar("select count(*) from tolvin_db.users where Name = 'even'"), n / 2);
        EXPECT_EQ(s.scalar("select count(*) from tolvin_db.users "
                           "where Family = cast(idUsers - 1 as char)"),
                  (n + 2) / 3);
        EXPECT_EQ(s.scalar("select count(*) from tolvin_db.users where Family = 'text'"), 1);
        EXPECT_EQ(s.scalar("select count(*) from tolvin_db.users where Family is null"),
                  n - (n + 2) / 3 - 1);
        EXPECT_EQ(s.scalar("select count(*) from tolvin_db.users where Balance is null"), n - 1);
    }
}

TEST(ArrayExecutionLimits, ValuesTravelVerbatim) {
    auto& s = TestServer::Shared();
    auto c = Connect();
    using namespace std::string_literals;
    // The NUL byte comes after texts that were all free of one: the parameter has to start
    // keeping lengths half way through its rows.
    const std::string tricky[] = {"O'Brien'); DROP TABLE users; --",
                                  "back\\slash",
                                  "\"dq\"",
                                  "\xF0\x9F\x98\x80 emoji",
                                  "",
                                  "nul\0inside"s,
                                  "after"};
    constexpr int n = static_cast<int>(std::size(tricky)) + 1;
    for (TArrayDMLMode mode :
         {TArrayDMLMode::Auto, TArrayDMLMode::MultiRowInsert, TArrayDMLMode::RowByRow}) {
        SCOPED_TRACE(static_cast<int>(mode));
        s.exec("delete from tolvin_db.users");
        TFDQuery q;
        q.SetConnection(c.get());
        q.ResourceOptions.ArrayDMLMode = mode;
        q.SQL.SetText(
            "insert into tolvin_db.users (idUsers, Name, Family) values (:id, :name, :family)");
        q.Params.SetArraySize(n);
        for (int i = 0; i < n; ++i) {
            q.ParamByName("id")->AsIntegers[i] = i + 1;
            if (i < n - 1) q.ParamByName("name")->AsStrings[i] = tricky[i];
            // every family and the last row's name stay NULL
        }
        EXPECT_EQ(static_cast<std::string>(q.ParamByName("name")->AsStrings[5]), tricky[5]);
        q.Execute(n, 0);
        auto rows = s.query("select Name, Family from tolvin_db.users order by idUsers");
        ASSERT_EQ(rows.size(), static_cast<size_t>(n));
        for (int i = 0; i < n - 1; ++i)
            EXPECT_EQ(rows[static_cast<size_t>(i)][0], std::optional<std::string>(tricky[i]));
        EXPECT_EQ(rows[n - 1][0], std::nullopt);
        EXPECT_EQ(rows[0][1], std::nullopt);
        EXPECT_EQ(s.scalar("select count(*) from information_schema.tables where "
                           "table_schema='tolvin_db' and table_name='users'"),
                  1);
    }
}

TEST(ParamsStorage, TypesConvertWithoutLosingValues) {
    TFDParams ps;
    ps.Add("x");
    ps.SetArraySize(3);
    TFDParam& x = *ps.ParamByName("X");
    x.AsIntegers[0] = 7;
    EXPECT_EQ(x.DataType(), TFieldType::ftInteger);
    x.AsFloats[1] = 2.5;   // the param becomes float; 7 stays
    EXPECT_EQ(x.DataType(), TFieldType::ftFloat);
    EXPECT_EQ(static_cast<double>(x.AsFloats[0]), 7.0);
    EXPECT_TRUE(x.IsNull(2));
    x.AsStrings[2] = "abc";   // now text; both numbers survive as text
    EXPECT_EQ(x.DataType(), TFieldType::ftString);
    EXPECT_EQ(static_cast<std::string>(x.AsStrings[0]), "7");
    EXPECT_EQ(static_cast<std::string>(x.AsStrings[1]), "2.5");
    EXPECT_TRUE(!x.IsNull(2));
    EXPECT_THROW(x.AsStrings[3] = "out of range", EFDException);
    EXPECT_THROW(ps.ParamByName("nope"), EFDException);
}

TEST(ParamsStorage, RepeatedValuesDoNotAliasLaterChanges) {
    // Equal neighbours share their bytes; changing one must not change the other.
    TFDParams ps;
    ps.Add("s");
    ps.SetArraySize(3);
    TFDParam& s = *ps.ParamByName("s");
    s.AsStrings[0] = "same";
    s.AsStrings[1] = "same";
    s.AsStrings[1] = "other";
    s.AsStrings[2] = "other";
    EXPECT_EQ(static_cast<std::string>(s.AsStrings[0]), "same");
    EXPECT_EQ(static_cast<std::string>(s.AsStrings[1]), "other");
    EXPECT_EQ(static_cast<std::string>(s.AsStrings[2]), "other");
}

}   // namespace
