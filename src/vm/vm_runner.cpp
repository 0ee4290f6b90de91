// The runner: the task tree walked once per frame, each task running its instructions
// until a handler yields.
#include "vm/vm.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <new>

#include "core/error_reporter.h"
#include "format/hash.h"
#include "format/project_config.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "vm/vm_internal.h"

namespace koromi::vm {

namespace kb = format::kmbin;

// ----- tasks ---------------------------------------------------------------------------------------

Task* Vm::attach_task(ObjectNode* node) {
  Task* t = new (std::nothrow) Task();
  if (!t) {
    fail(100010);
    return nullptr;
  }
  node->payload = t;
  return t;
}

void Vm::end_task(ObjectNode* node) {
  if (!node) return;
  if (node == m_current_node) {
    // The runner still reads the current task after the handler returns; it is freed
    // once its run is over.
    remove_node(node);
    m_ended_current = node;
    return;
  }
  m_task_tree.free_node(node);
}

int Vm::run_group(ObjectNode* group) {
  const int n = group->child_count;
  // Tasks are taken by their place from the top, so that tasks started or ended by the
  // ones that run shift the walk as they would shift a count. Counting from the first
  // child for every place made a frame quadratic in the number of tasks: while nothing
  // was linked or unlinked since the last place, the next one down is its lower sibling.
  ObjectNode* last = nullptr;
  uint32_t last_changes = 0;
  for (int k = n; k >= 1; --k) {
    ObjectNode* node = last && group->sibling_changes == last_changes ? last->prev_sibling : nth_child(group, k);
    last = node;
    last_changes = group->sibling_changes;
    if (!node) continue;
    if (m_rerun == 0 && m_resume_priority != 0) {
      if (node->priority > m_resume_priority) continue;
      m_resume_priority = 0;
    }
    Task* task = static_cast<Task*>(node->payload);
    if (!task || (task->run_a & task->run_b) == 0) continue;
    if (node->is_set()) {
      run_group(node);
      continue;
    }
    m_current_task = task;
    m_current_node = node;
    task->frame_stamp = m_ctx.run.frame_counter;
    if (task->message_clear) {
      task->message_clear = 0;
      if (m_message_clear) m_message_clear();
    }
    if (task->wait_frames != 0) --task->wait_frames;
    if (task->wait_deadline != 0 && int32_t(now_ms() - task->wait_deadline) >= 0) task->wait_deadline = 0;
    if (task->wait_frames != 0 || task->wait_deadline != 0 || !task->script) {
      m_current_task = nullptr;
      m_current_node = nullptr;
      continue;
    }
    m_last_result = 0;
    while (!m_ctx.run.quit) {
      const int32_t i = task->position;
      task->position = i + 1;
      m_current_index = i;
      const int m = m_run_while_inactive | (m_pause_state.load(std::memory_order_relaxed) == 0);
      m_last_result = uint8_t(task->handlers[m][i](m_ctx));
      if (m_sample_period != 0 && ++m_executed >= m_next_sample) {
        m_next_sample = m_executed + m_sample_period;
        m_sampler();
      }
      if (m_last_result != 0) break;
    }
    m_current_task = nullptr;
    m_current_node = nullptr;
    if (m_ended_current) {
      m_task_tree.free_node(m_ended_current);
      m_ended_current = nullptr;
    }
  }
  return 0;
}

int Vm::run_tasks() {
  m_script_thread.store(std::this_thread::get_id(), std::memory_order_relaxed);
  bool rerun_walk = false;
  do {
    m_rerun = 0;
    ++m_ctx.run.frame_counter;
    run_group(m_task_tree.root());
    // A resume priority belongs to the rerun it was given for. When no task is at or below
    // it, that walk ends with it still set, and every later walk would skip every task.
    if (rerun_walk && m_rerun == 0) m_resume_priority = 0;
    rerun_walk = true;
  } while (m_rerun != 0 && !m_ctx.run.quit);
  return m_ctx.run.quit ? 1 : 0;
}

}  // namespace koromi::vm
