# The stand-in repository server, shared by the repository client's tests
# and tools/repostandin; whichever comes first defines it.
if(NOT TARGET quendlestandin)
  add_library(quendlestandin STATIC ${CMAKE_CURRENT_LIST_DIR}/quendlestandin.cpp)
  target_include_directories(quendlestandin PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(quendlestandin PUBLIC Qt6::Network Qt6::Gui)
endif()
