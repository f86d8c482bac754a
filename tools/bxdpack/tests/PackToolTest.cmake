# Round trip of the packer over a folder tree (pack, list, extract, compare),
# then its answers to bad input. Run with -DPACK=<pel-pack> -DWORK=<scratch folder>.

file(REMOVE_RECURSE ${WORK})
set(IN ${WORK}/in)
file(MAKE_DIRECTORY ${IN}/images/deep/nested ${IN}/secret ${IN}/blank)

# Runs the packer; the exit code, output and errors land in <prefix>_rc, _out, _err.
function(run prefix)
  execute_process(COMMAND ${PACK} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  set(${prefix}_rc ${rc} PARENT_SCOPE)
  set(${prefix}_out "${out}" PARENT_SCOPE)
  set(${prefix}_err "${err}" PARENT_SCOPE)
endfunction()

function(expect prefix rc text)
  if(NOT "${${prefix}_rc}" STREQUAL "${rc}")
    message(FATAL_ERROR "${prefix}: exit code ${${prefix}_rc}, not ${rc}\n"
                        "${${prefix}_out}${${prefix}_err}")
  endif()
  string(FIND "${${prefix}_out}${${prefix}_err}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${prefix}: no \"${text}\" in\n${${prefix}_out}${${prefix}_err}")
  endif()
endfunction()

# Contents: long text (several pieces of the coders), every byte value but
# zero, a one-byte file, an empty file, a Japanese name.
string(REPEAT "The hands of the clock turn; tick, tock.\n" 900 text)
set(bytes "")
foreach(i RANGE 1 255)
  string(ASCII ${i} c)
  string(APPEND bytes "${c}")
endforeach()
string(REPEAT "${bytes}" 40 bytes)
file(WRITE ${IN}/readme.txt "${text}")
file(WRITE ${IN}/images/face.png "${bytes}")
file(WRITE ${IN}/images/deep/nested/tiny.dat "x")
file(WRITE ${IN}/empty.bin "")
file(WRITE ${IN}/secret/key.txt "${text}${bytes}")
file(WRITE ${IN}/secret/blob.bin "${bytes}")
file(WRITE "${IN}/表示.txt" "時計\n")
file(WRITE ${WORK}/pass.txt "a pass string\nsecond line ignored\n")
file(WRITE ${WORK}/wrong.txt "another pass string\n")
set(files readme.txt images/face.png images/deep/nested/tiny.dat empty.bin secret/key.txt
          secret/blob.bin 表示.txt)

run(pack pack -c "*.txt" -c "images/deep/**" -s "secret/*" -k ${WORK}/pass.txt ${IN} ${WORK}/a.bxd)
expect(pack 0 "5 folders, 2 raw, 3 compressed, 1 scrambled, 1 compressed+scrambled files")
string(FIND "${pack_out}" "a pass string" leaked)
if(NOT leaked EQUAL -1)
  message(FATAL_ERROR "the pass string was printed")
endif()

run(list list ${WORK}/a.bxd)
expect(list 0 "compressed+scrambled  secret/key.txt")
expect(list 0 "scrambled             secret/blob.bin")
expect(list 0 "compressed            images/deep/nested/tiny.dat  (1 bytes)")
expect(list 0 "raw                   empty.bin  (0 bytes)")
expect(list 0 "compressed            表示.txt")
expect(list 0 "5 folders, 7 files")

run(extract extract -k ${WORK}/pass.txt ${WORK}/a.bxd ${WORK}/out)
expect(extract 0 "5 folders, 7 files")
foreach(f IN LISTS files)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${IN}/${f} ${WORK}/out/${f}
                  RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${f} differs after the round trip")
  endif()
endforeach()
if(NOT IS_DIRECTORY ${WORK}/out/blank)
  message(FATAL_ERROR "the empty folder was not extracted")
endif()

# Packing is deterministic.
run(again pack -c "*.txt" -c "images/deep/**" -s "secret/*" -k ${WORK}/pass.txt ${IN} ${WORK}/b.bxd)
expect(again 0 "packed")
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/a.bxd ${WORK}/b.bxd
                RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "packing the same folder twice gave different archives")
endif()

# Bad input.
run(none)
expect(none 2 "usage:")
run(unknown pack -x ${IN} ${WORK}/c.bxd)
expect(unknown 2 "unknown option -x")
run(missing pack ${WORK}/nothing ${WORK}/c.bxd)
expect(missing 1 "no such folder")
run(notempty extract -k ${WORK}/pass.txt ${WORK}/a.bxd ${WORK}/out)
expect(notempty 1 "must be a missing or empty folder")
run(wrongpass extract -k ${WORK}/wrong.txt ${WORK}/a.bxd ${WORK}/wrong)
expect(wrongpass 1 "secret/blob.bin: cannot be read: damaged, or the pass string is wrong")
run(nopass extract ${WORK}/a.bxd ${WORK}/nopass)
expect(nopass 1 "the pass string is wrong")
# Files before the bad one were extracted, but nothing of them stays.
file(GLOB leftovers LIST_DIRECTORIES true ${WORK}/wrong* ${WORK}/.wrong* ${WORK}/nopass*
     ${WORK}/.nopass*)
list(REMOVE_ITEM leftovers ${WORK}/wrong.txt)
if(leftovers)
  message(FATAL_ERROR "a failed extract left ${leftovers}")
endif()
# An empty folder that exists already takes the archive.
file(MAKE_DIRECTORY ${WORK}/ready)
run(ready extract -k ${WORK}/pass.txt ${WORK}/a.bxd ${WORK}/ready/)
expect(ready 0 "5 folders, 7 files")
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${IN}/secret/key.txt
                ${WORK}/ready/secret/key.txt RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "extracting into an empty folder gave other bytes")
endif()

# Folders where files belong and the other way round, and the system's
# reason when a write fails.
run(packfile pack ${WORK}/pass.txt ${WORK}/c.bxd)
expect(packfile 1 "pass.txt: is a file, not a folder")
run(packinto pack ${IN} ${WORK}/ready)
expect(packinto 1 "ready: is a folder, not a file")
run(listfolder list ${IN})
expect(listfolder 1 "in: is a folder, not a file")
run(intofile extract -k ${WORK}/pass.txt ${WORK}/a.bxd ${WORK}/pass.txt)
expect(intofile 1 "pass.txt: is a file, not a folder")
run(passfolder pack -k ${IN} ${IN} ${WORK}/c.bxd)
expect(passfolder 1 "in: is a folder, not a file")
run(nowhere pack ${IN} ${WORK}/no/such/c.bxd)
expect(nowhere 1 "cannot write ${WORK}/no/such/c.bxd: No such file or directory")
file(WRITE ${WORK}/text.bxd "${text}")
run(notarchive list ${WORK}/text.bxd)
expect(notarchive 1 "not an archive")

file(MAKE_DIRECTORY ${WORK}/clash)
file(WRITE ${WORK}/clash/Face.png "1")
file(WRITE ${WORK}/clash/face.PNG "2")
run(clash pack ${WORK}/clash ${WORK}/clash.bxd)
expect(clash 1 "names that differ only in case")
file(MAKE_DIRECTORY ${WORK}/slash)
file(WRITE "${WORK}/slash/a\\b.txt" "1")
run(slash pack ${WORK}/slash ${WORK}/slash.bxd)
expect(slash 1 "separates folders inside archives")
if(EXISTS ${WORK}/clash.bxd OR EXISTS ${WORK}/slash.bxd)
  message(FATAL_ERROR "a failed pack left an archive behind")
endif()
file(GLOB leftovers ${WORK}/.*pel-pack-*)
if(leftovers)
  message(FATAL_ERROR "a pack left its temporary file behind: ${leftovers}")
endif()

# An archive written into the folder being packed does not hold itself.
file(MAKE_DIRECTORY ${WORK}/self)
file(WRITE ${WORK}/self/one.txt "1")
run(self pack ${WORK}/self ${WORK}/self/self.bxd)
expect(self 0 "0 folders, 1 raw, 0 compressed")
run(selflist list ${WORK}/self/self.bxd)
expect(selflist 0 "one.txt")
string(FIND "${selflist_out}" ".self.bxd.pel-pack-" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "the archive lists its own temporary file:\n${selflist_out}")
endif()

file(REMOVE_RECURSE ${WORK})
