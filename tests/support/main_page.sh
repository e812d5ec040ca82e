# Reading and waiting on the main window's page of a pixelnook-e2e program
# started by `start` (tray_desktop.sh) with fd 7 as its control input. Set
# `work` and `main_out` (that program's output) before use.

# page ID SCRIPT: runs SCRIPT in the main window's page of the program under
# test and sets $result to the JSON it returns.
page() {
  printf '%s\n' "$2" >"$work/page-$1.js"
  echo "evalfile $1 main $work/page-$1.js" >&7
  wait_for 20 grep -q "^\(result\|error\) $1 " "$main_out" || { result="(no answer)"; return 1; }
  result=$(grep -m1 "^\(result\|error\) $1 " "$main_out")
  result=${result#* $1 }
}

# wait_text ID TEXT [SECONDS]: waits up to SECONDS (10) until the main page
# shows TEXT.
wait_text() {
  page "$1" "for (let i = 0; i < ${3:-10} * 10; i++) {
      if (document.body.textContent.includes($(printf '%s' "$2" | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read()))'))) return true;
      await new Promise((r) => setTimeout(r, 100));
    }
    return false;" && [[ "$result" == true ]]
}
