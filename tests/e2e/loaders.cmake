# End-to-end checks of the loaders through the probe and the demo.  Included
# by tests/CMakeLists.txt it adds the tests; run with cmake -P (as each test
# does) it performs the check named by MODE.

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(loaders_script ${CMAKE_CURRENT_LIST_FILE})
  set(loaders_work ${CMAKE_BINARY_DIR}/test-scratch/loaders)
  foreach(mode probe_missing_jpg probe_asc probe_sprite_sizes probe_special_files)
    add_test(NAME loaders_${mode}
      COMMAND ${CMAKE_COMMAND} -DMODE=${mode} -DPROBE=$<TARGET_FILE:molvern-probe>
              -DWORK=${loaders_work}/${mode} -P ${loaders_script})
    set_tests_properties(loaders_${mode} PROPERTIES TIMEOUT 60)
  endforeach()
  # Over the generated data tree.
  foreach(mode demo_missing_frame demo_special_files)
    add_test(NAME loaders_${mode}
      COMMAND ${CMAKE_COMMAND} -DMODE=${mode} -DDEMO=$<TARGET_FILE:molvern>
              -DRENDER=$<TARGET_FILE:molvern-render>
              -DDATA=${CMAKE_BINARY_DIR}/data -DWORK=${loaders_work}/${mode} -P ${loaders_script})
    set_tests_properties(loaders_${mode} PROPERTIES TIMEOUT 120
      ENVIRONMENT "SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy")
  endforeach()
  return()
endif()

cmake_policy(SET CMP0007 NEW)   # a list keeps its empty elements
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(expect what got want)
  if(NOT "${got}" STREQUAL "${want}")
    message(FATAL_ERROR "${what}: got\n[${got}]\nwanted\n[${want}]")
  endif()
endfunction()

if(MODE STREQUAL "probe_missing_jpg")
  execute_process(COMMAND ${PROBE} jpg ${WORK}/absent.jpg ${WORK}/out.bin
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  expect("status" "${rc}" "1")
  expect("output" "${out}" "JPG file not found\n")
  expect("the line naming the file" "${err}" "molvern-probe: ${WORK}/absent.jpg: No such file or directory\n")
  if(EXISTS ${WORK}/out.bin)
    message(FATAL_ERROR "an output file was written")
  endif()

elseif(MODE STREQUAL "probe_asc")
  # One triangle with the normal (0.6, 0, 0.8) and a vertex no face uses.
  string(ASCII 13 cr)
  file(WRITE ${WORK}/t.asc
    "Named object: \"t\"${cr}\nTri-mesh, Vertices: 4 Faces: 1${cr}\nVertex list:${cr}\n"
    "Vertex 0: X: 0.8 Y: 0 Z: -0.6${cr}\nVertex 1: X: 0 Y: 1 Z: 0${cr}\n"
    "Vertex 2: X: 0 Y: 0 Z: 0${cr}\nVertex 3: X: 5 Y: 5 Z: 5${cr}\n"
    "Face list:${cr}\nFace 0: A:0 B:1 C:2 AB:1 BC:1 CA:1${cr}\n")
  execute_process(COMMAND ${PROBE} asc t.asc 1 INPUT_FILE /dev/null
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out)
  expect("status" "${rc}" "0")
  # The face normal's y is -0 (0 x -0.6 - 0.8 x 0); the sums start at +0.
  expect("output" "${out}" "counten ble 0
counts 4 1
v 0 3f4ccccd 00000000 bf19999a 3f19999a 00000000 3f4ccccd 1 189 128
v 1 00000000 3f800000 00000000 3f19999a 00000000 3f4ccccd 1 189 128
v 2 00000000 00000000 00000000 3f19999a 00000000 3f4ccccd 1 189 128
v 3 40a00000 40a00000 40a00000 00000000 00000000 00000000 0 0 0
f 0 0 1 2 3f19999a 80000000 3f4ccccd
")
  file(WRITE ${WORK}/cut.asc "Tri-mesh, Vertices: 4 Fac")
  execute_process(COMMAND ${PROBE} asc cut.asc 0
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  expect("status at the end of the file" "${rc}" "2")
  expect("output at the end of the file" "${out}" "")
  expect("the line naming the file" "${err}" "molvern-probe: cut.asc: the file ends inside the object\n")
  execute_process(COMMAND ${PROBE} asc absent.asc 0
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  expect("status of a missing file" "${rc}" "2")
  expect("output of a missing file" "${out}" "dAh fiLe iz gONe!\n")
  expect("the line naming the missing file" "${err}" "molvern-probe: absent.asc: No such file or directory\n")

elseif(MODE STREQUAL "probe_sprite_sizes")
  # A sprite file must hold W x H x 3 bytes; a wrong one is a usage error
  # and writes nothing.
  file(WRITE ${WORK}/s.bin "0123456789AB")   # 12 bytes: a 2 x 2 sprite
  execute_process(COMMAND ${PROBE} putsprite_vbe 0 0 3 2 s.bin s.bin out.bin
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc ERROR_VARIABLE err)
  expect("status" "${rc}" "64")
  if(EXISTS ${WORK}/out.bin)
    message(FATAL_ERROR "an output file was written")
  endif()

elseif(MODE STREQUAL "probe_special_files")
  # A FIFO with no writer and a directory where a data file should be: each
  # loader refuses it at once (a blocking open of the FIFO would wait for
  # ever: the timeout catches that), with its own message and status and a
  # line naming the file.
  execute_process(COMMAND mkfifo ${WORK}/fifo RESULT_VARIABLE rc)
  expect("mkfifo" "${rc}" "0")
  file(MAKE_DIRECTORY ${WORK}/dir)
  foreach(kind "fifo:a FIFO" "dir:a directory")
    string(REGEX REPLACE ":.*" "" name "${kind}")
    string(REGEX REPLACE "^[^:]*:" "" what "${kind}")
    foreach(case "jpg;1;JPG file not found\n;"
                 "asc;2;dAh fiLe iz gONe!\n;"
                 "raw320;1;${name}: raw file not found\n;"
                 "music;255;;MIDAS Error: Unable to open file ${name}: not a regular file (${what})\n")
      list(GET case 0 command)
      list(GET case 1 status)
      list(GET case 2 output)
      list(GET case 3 error)
      set(args ${name} out.bin)
      if(command STREQUAL "asc")
        set(args ${name} 0)
      elseif(command STREQUAL "music")
        set(args ${name})
      endif()
      execute_process(COMMAND ${PROBE} ${command} ${args} WORKING_DIRECTORY ${WORK} TIMEOUT 20
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
      expect("${command} on ${what}: status" "${rc}" "${status}")
      expect("${command} on ${what}: output" "${out}" "${output}")
      if(command STREQUAL "music")
        expect("${command} on ${what}: error" "${err}" "${error}")
      else()
        expect("${command} on ${what}: error" "${err}" "molvern-probe: ${name}: not a regular file (${what})\n")
      endif()
    endforeach()
  endforeach()

elseif(MODE STREQUAL "demo_missing_frame" OR MODE STREQUAL "demo_special_files")
  # The data tree as links, less the last frame of the second film; for the
  # special files, a FIFO in its place.
  file(GLOB_RECURSE items RELATIVE ${DATA} ${DATA}/*)
  foreach(item ${items})
    if(NOT item STREQUAL "jpg/film/Y.jpg")
      get_filename_component(parent ${WORK}/${item} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${DATA}/${item} ${WORK}/${item} SYMBOLIC)
    endif()
  endforeach()
  set(reason "No such file or directory")
  if(MODE STREQUAL "demo_special_files")
    execute_process(COMMAND mkfifo ${WORK}/jpg/film/Y.jpg RESULT_VARIABLE rc)
    expect("mkfifo" "${rc}" "0")
    set(reason "not a regular file (a FIFO)")
  endif()
  # The music layer's WAV writer is the card that needs no questions.
  set(ENV{MOLVERN_WAV} ${WORK}/music.wav)
  execute_process(COMMAND ${DEMO} INPUT_FILE /dev/null
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 100)
  expect("status" "${rc}" "1")
  if(NOT out MATCHES ">>> Loading data...\n>>> for faen!!\nJPG file not found\n$")
    message(FATAL_ERROR "output does not end with the message:\n${out}")
  endif()
  expect("the line naming the file" "${err}" "molvern: jpg/film/Y.jpg: ${reason}\n")
  if(MODE STREQUAL "demo_special_files")
    # The renderer loads the same tree, and refuses the same file.
    execute_process(COMMAND ${RENDER} --y4m ${WORK}/video INPUT_FILE /dev/null
      WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
    expect("renderer status" "${rc}" "1")
    expect("renderer output" "${out}" ">>> Loading data...\n>>> for faen!!\nJPG file not found\n")
    expect("the renderer's line naming the file" "${err}" "molvern-render: jpg/film/Y.jpg: ${reason}\n")
    if(EXISTS ${WORK}/video.y4m OR EXISTS ${WORK}/video.wav)
      message(FATAL_ERROR "the renderer wrote a file")
    endif()
  endif()
endif()
