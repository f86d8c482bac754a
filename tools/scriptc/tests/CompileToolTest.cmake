# The command-line compiler over good and bad sources.
# Run with -DTOOL=<pel-scriptc> -DWORK=<scratch folder>.

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run prefix)
  execute_process(COMMAND ${TOOL} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  set(${prefix}_rc ${rc} PARENT_SCOPE)
  set(${prefix}_out "${out}${err}" PARENT_SCOPE)
endfunction()

function(expect prefix rc text)
  if(NOT "${${prefix}_rc}" STREQUAL "${rc}")
    message(FATAL_ERROR "${prefix}: exit code ${${prefix}_rc}, not ${rc}\n${${prefix}_out}")
  endif()
  string(FIND "${${prefix}_out}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${prefix}: no \"${text}\" in\n${${prefix}_out}")
  endif()
endfunction()

file(WRITE ${WORK}/good.scr "1 + 2 * 3 ; the answer\n\"text\".Length\n")
file(WRITE ${WORK}/second.scr "g(1,\n  2)\n")
file(WRITE ${WORK}/bad.scr "1\nzz + 1\n1 = 2\n")

run(good --list ${WORK}/good.scr ${WORK}/second.scr)
expect(good 0 "Enter \"@Initialize\"#0 0")
expect(good 0 "Load 0 4 3")
expect(good 0 "Operate 2")
expect(good 0 "Element 6 \"Length\"#1")
expect(good 0 "Call 5 2 \"g\"#2")
expect(good 0 "module entries:\n  00000000\n  00000043\n")
expect(good 0 "Return 1")

run(bad ${WORK}/bad.scr)
expect(bad 1 "bad.scr:2: error: 定義されていない変数名 'zz' が指定されています。")
expect(bad 1 "bad.scr:3: warning: 代入演算子に = が使用されています。")

run(missing ${WORK}/none.scr)
expect(missing 1 "cannot read")

run(usage)
expect(usage 2 "usage: pel-scriptc")
run(option --run ${WORK}/good.scr)
expect(option 2 "unknown option --run")
