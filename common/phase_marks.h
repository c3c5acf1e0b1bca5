#pragma once

namespace velmo {

// Test-hooks builds only: a reading of the monotonic clock (and of the
// system clock, to line it up with an outside observer) at named points of
// a run, kept in memory and written out just before the exit to the file
// that VELMO_PROFILE_MARKS names. In the shipped launcher both calls are
// empty and compile away.
#ifdef VELMO_TEST_HOOKS
void mark_phase(const char* point);
void write_phase_marks();
#else
inline void mark_phase(const char*) {}
inline void write_phase_marks() {}
#endif

// The mark of a phase's end, made as the phase's scope is left, whichever
// way it is left.
class PhaseMark {
 public:
  explicit PhaseMark(const char* end) : end_(end) {}
  PhaseMark(const PhaseMark&) = delete;
  PhaseMark& operator=(const PhaseMark&) = delete;
  ~PhaseMark() { mark_phase(end_); }

 private:
  const char* end_;
};

}  // namespace velmo
