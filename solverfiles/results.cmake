
# Dictionary names of rows and columns, for the IIS report, the solution check and the pool.
add_library(qlink_dictnames STATIC dictnames.cpp)
target_link_libraries(qlink_dictnames PUBLIC qlink_state qlink_runtime)

# The result reader: time, summary and results files, solution sections, IIS, solution pool.
add_library(qlink_results STATIC resultlines.cpp iisreport.cpp poolexport.cpp solsection.cpp qorresults.cpp
  qorresults_run.cpp)
target_link_libraries(qlink_results PUBLIC qlink_eval qlink_dictnames qlink_options qlink_io)

if(QLINK_FUZZ)
  # libFuzzer target of the three result-file readers; the readers' sources are compiled into it
  # so that they carry the coverage instrumentation.
  add_executable(results_fuzz fuzz/results_fuzz.cpp resultlines.cpp iisreport.cpp poolexport.cpp
    solsection.cpp qorresults.cpp dictnames.cpp ../expr/evaluator.cpp ../expr/solcheck.cpp)
  target_compile_options(results_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(results_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(results_fuzz PRIVATE qlink_io qlink_mathlib qlink_state qlink_runtime)
endif()
