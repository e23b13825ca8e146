
# Dictionary names of rows and columns, for the IIS report, the solution check and the pool.
add_library(qlink_dictnames STATIC dictnames.cpp)
target_link_libraries(qlink_dictnames PUBLIC qlink_runtime)

# The result reader: time, summary and results files, solution sections, IIS, solution pool.
add_library(qlink_results STATIC resultlines.cpp iisreport.cpp poolexport.cpp solsection.cpp qorresults.cpp)
target_link_libraries(qlink_results PUBLIC qlink_eval qlink_dictnames qlink_io)
