// Code run inside an UncountedEdges scope leaves libFuzzer's coverage records as they were before it: libFuzzer
// neither takes its edges for the input's coverage nor spends its per-edge bookkeeping on them. For the fixed
// set-up and the teardown around each input of a target: edges that every input runs alike tell the fuzzer
// nothing, yet with a few thousand of them the bookkeeping costs more than running the input. The code still runs
// under the sanitizers as before, and an edge the input itself runs counts as ever, also one the set-up runs too.
//
// The records are the compiler's inline 8-bit edge counters and the deepest stack seen; in a build without them
// (the test presets' corpus replayers) the scope does nothing. uncounted_edges.cpp is built without the coverage
// instrumentation.
#pragma once

namespace kv::fuzz {

class UncountedEdges {
 public:
  UncountedEdges();
  ~UncountedEdges();
  UncountedEdges(const UncountedEdges&) = delete;
  UncountedEdges& operator=(const UncountedEdges&) = delete;
};

}  // namespace kv::fuzz
