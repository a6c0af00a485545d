# The rooms of the agent: each folder under src/agent is a static library of
# its own, agent_<room>, and the build enforces which rooms it may include.
#
# A room's headers are reachable only through an include tree of the room
# (<build>/rooms/<room>/agent/<room>, a link to src/agent/<room>), and a room
# sees only its own tree and those of the rooms it names in ROOMS (and what
# those name in turn). An include of a room that is not below it in the house
# therefore fails to compile: "agent/server/..." is simply not there for the
# analyzer. scripts/check-layers checks the same table, and the third-party
# headers each room may hold, as a test.
#
#   agent_room(<room> ROOMS <rooms it may include> LIBRARIES <third-party targets>)
#
# Libraries named in LIBRARIES are linked PRIVATE unless listed in
# PUBLIC_LIBRARIES too (a header of the room includes theirs).
function(agent_room room)
  cmake_parse_arguments(ROOM "" "" "ROOMS;LIBRARIES;PUBLIC_LIBRARIES" ${ARGN})
  set(tree ${CMAKE_BINARY_DIR}/rooms/${room})
  file(MAKE_DIRECTORY ${tree}/agent)
  if(NOT IS_SYMLINK ${tree}/agent/${room})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/agent/${room} ${tree}/agent/${room} SYMBOLIC)
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/agent/${room}/*.cpp)
  set(target agent_${room})
  if(NOT sources)
    # A room of headers only.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${tree})
    foreach(dependency ${ROOM_ROOMS})
      target_link_libraries(${target} INTERFACE agent_${dependency})
    endforeach()
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${tree})
  foreach(dependency ${ROOM_ROOMS})
    target_link_libraries(${target} PUBLIC agent_${dependency})
  endforeach()
  target_link_libraries(${target} PUBLIC ${ROOM_PUBLIC_LIBRARIES} PRIVATE ${ROOM_LIBRARIES})
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # Position-independent, so that the engine library is linked from the same
  # objects instead of compiling the analyzer twice. Without semantic
  # interposition the compiler still inlines across functions as it would
  # for an executable.
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -fno-semantic-interposition)
  endif()
endfunction()
