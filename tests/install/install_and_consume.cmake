# cmake -P script: install the library package of the build in VOSSEL_BUILD_DIR
# (its install component "vossel") into a fresh prefix, then
# configure, build and run the consumer project against that prefix only.

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
set(source ${WORK_DIR}/consumer)
set(build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})
# A copy outside the repository: nothing but the installed package can be found.
file(COPY ${CONSUMER_SOURCE_DIR}/ DESTINATION ${source})

run_step("install" ${CMAKE_COMMAND} --install ${VOSSEL_BUILD_DIR} --component vossel --prefix ${prefix})

set(configure_args -S ${source} -B ${build} -G ${GENERATOR}
  -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DCMAKE_PREFIX_PATH=${prefix}
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
if(COMPILER_LAUNCHER)
  list(APPEND configure_args -DCMAKE_CXX_COMPILER_LAUNCHER=${COMPILER_LAUNCHER})
endif()
if(SANITIZE)
  # A sanitized library needs its runtime loaded first, i.e. a sanitized program.
  list(APPEND configure_args "-DCMAKE_CXX_FLAGS=-fsanitize=${SANITIZE}" "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=${SANITIZE}")
endif()
run_step("configure the consumer" ${CMAKE_COMMAND} ${configure_args})

file(STRINGS ${build}/CMakeCache.txt found_at REGEX "^vossel_DIR:")
string(FIND "${found_at}" "${prefix}/" position)
if(NOT position GREATER -1)
  message(FATAL_ERROR "the consumer found vossel outside the scratch prefix: ${found_at}")
endif()

run_step("build the consumer" ${CMAKE_COMMAND} --build ${build})
run_step("run the consumer" ${build}/consumer)
message(STATUS "consumer: ${step_output}")
