// bench_fill: where the bulk-insert worker's parameter fill spends its time. No server.
//
//   bench_fill [--rows 1000000] [--reps 5]
//
// Each variant runs in a child process of its own (fresh heap, clean page faults):
//   worker     SetArraySize + the worker's loop as it stands: ParamByName and AsIntegers /
//              AsStrings / AsFloats for every element
//   worker, std::vector slots    the same loop in bench_fill_vector, a build of the data layer
//              whose parameter slots are plain std::vectors (no kernel mapping, no huge pages)
//   worker, std::vector slots, no lookup hint    the same in bench_fill_vector_nohint, whose
//              ParamByName also searches from the first parameter each time
//   size-only  SetArraySize alone
//   cached     the same values, parameters looked up once before the loop
//   direct     looked up once, and Set(i, std::string_view) instead of AsStrings[i] = const char*
//              (no std::string built per element)
//   floor      plain std::vectors of the same shape (ints, doubles, a pointer to a NUL-terminated
//              text per text slot, one indicator byte per slot) written in one pass: what the
//              same memory costs through the ordinary heap

#include "BenchSupport.h"
#include "data/Params.h"
#include "data/Query.h"

#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

using namespace rvbench;

namespace {

constexpr const char* kNames[6] = {"name", "family", "role", "login", "password", "email"};
constexpr const auto& kTexts = kWorkerTexts;

void Child(const std::string& what, int N) {
    TFDQuery q;   // no connection: setting the SQL text only parses it
    q.SQL.SetText(kBulkInsert);
    const long rss0 = CurrentRssKb();
    long rssFilled = 0;   // set by the floor variant while its arrays still exist
    const double t0 = Now();
    if (what == "floor") {
        std::vector<char> ind(static_cast<size_t>(N) * 8);
        std::vector<int32_t> ids(static_cast<size_t>(N));
        std::vector<double> bal(static_cast<size_t>(N));
        std::vector<const char*> ptr(static_cast<size_t>(N) * 6);
        for (size_t i = 0; i < static_cast<size_t>(N); ++i) {
            ids[i] = static_cast<int32_t>(i + 1);
            bal[i] = 2000.12;
            for (size_t k = 0; k < 6; ++k)
                ptr[k * static_cast<size_t>(N) + i] = kTexts[k];
            std::memset(&ind[i * 8], -1, 8);
        }
        Report("check", static_cast<double>(ids.back() + static_cast<int>(std::strlen(ptr[5]))));
        rssFilled = CurrentRssKb();
    } else if (what == "worker") {
        FillBulkRows(q, N, kFullRowTexts);   // sets the array size itself
    } else {
        q.Params.SetArraySize(N);
        if (what == "cached" || what == "direct") {
            TFDParam* id = q.ParamByName("idUsers");
            TFDParam* texts[6];
            for (int k = 0; k < 6; ++k)
                texts[k] = q.ParamByName(kNames[k]);
            TFDParam* balance = q.ParamByName("balance");
            const std::string_view views[6] = {kTexts[0], kTexts[1], kTexts[2],
                                               kTexts[3], kTexts[4], kTexts[5]};
            if (what == "cached")
                for (int i = 0; i < N; ++i) {
                    id->AsIntegers[i] = i + 1;
                    for (int k = 0; k < 6; ++k)
                        texts[k]->AsStrings[i] = kTexts[k];
                    balance->AsFloats[i] = 2000.12;
                }
            else
                for (int i = 0; i < N; ++i) {
                    id->AsIntegers[i] = i + 1;
                    for (int k = 0; k < 6; ++k)
                        texts[k]->Set(i, views[k]);
                    balance->AsFloats[i] = 2000.12;
                }
        } else if (what != "size-only") {
            throw std::runtime_error("unknown variant " + what);
        }
    }
    const double t1 = Now();
    Report("fill_s", t1 - t0);
    Report("bytes_per_row",
           static_cast<double>((rssFilled != 0 ? rssFilled : CurrentRssKb()) - rss0) * 1024.0 / N);
}

}   // namespace

int main(int argc, char** argv) {
    try {
        const Args args(argc, argv);
        const int rows = static_cast<int>(args.Int("rows", 1000000));
        if (args.Has("child")) {
            Child(args.Str("child"), rows);
            return 0;
        }
        const int reps = static_cast<int>(args.Int("reps", 5));
        // Each variant: the program that runs it (beside this one) and what its child does.
        struct Variant {
            std::string name, program, child, what;
        };
        const std::string self = SelfPath();
        const std::string dir = self.substr(0, self.rfind('/') + 1);
        const std::vector<Variant> variants = {
            {"worker", self, "worker",
             "the worker's loop (ParamByName, AsStrings[i] = const char*)"},
            {"worker-vector", dir + "bench_fill_vector", "worker",
             "the worker's loop, std::vector slots"},
            {"worker-vector-nohint", dir + "bench_fill_vector_nohint", "worker",
             "the worker's loop, std::vector slots, no lookup hint"},
            {"size-only", self, "size-only", "SetArraySize alone"},
            {"cached", self, "cached", "parameters looked up once"},
            {"direct", self, "direct", "looked up once, Set(i, string_view)"},
            {"floor", self, "floor", "plain std::vectors of the same shape"},
        };
        std::map<std::string, std::vector<double>> t, b;
        for (int rep = 0; rep < reps; ++rep)
            for (const auto& v : variants) {
                ChildResult r =
                    RunChild({v.program, "--child", v.child, "--rows", std::to_string(rows)});
                if (r.exitStatus != 0) throw std::runtime_error(v.name + " failed:\n" + r.out);
                t[v.name].push_back(r.Num("fill_s"));
                b[v.name].push_back(r.Num("bytes_per_row"));
            }
        std::cout << "\n## Parameter fill, " << Grouped(rows) << " rows (" << MachineLine()
                  << ")\n\nMedians of " << reps << " runs.\n\n";
        std::vector<std::vector<std::string>> rowsOut;
        rowsOut.reserve(variants.size());
        for (const auto& v : variants)
            rowsOut.push_back({v.what, Fixed(Median(t[v.name]), 3),
                               Fixed(Median(t[v.name]) * 1e9 / rows, 1),
                               Fixed(Median(b[v.name]), 1)});
        PrintTable({"variant", "s", "ns/row", "RSS growth B/row"}, rowsOut);
        auto ratio = [&](const char* label, const std::string& a, const std::string& z) {
            std::cout << label << Fixed(Median(t[a]) / Median(t[z]), 2) << "x\n";
        };
        std::cout << "\n";
        ratio("ratio worker/floor: ", "worker", "floor");
        ratio("ratio worker/worker with std::vector slots: ", "worker", "worker-vector");
        ratio("ratio worker/worker with std::vector slots and no lookup hint: ", "worker",
              "worker-vector-nohint");
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "bench_fill: " << e.what() << "\n";
        return 1;
    }
}
