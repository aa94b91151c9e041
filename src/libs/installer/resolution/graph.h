#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>

#include <vector>

namespace Nuvex {

// A small directed graph with a depth-first topological sort: every node comes after all nodes
// it points to. Used with component names, an edge leading from a component to a component it
// depends on. A node that is only ever the target of an edge is still visited and placed. Nodes
// and edges are walked in the order they were added, so that the order of unrelated nodes, and
// the nodes a cycle is reported between, are the same in every process.
template <typename T>
class Graph
{
public:
    Graph() = default;

    void addNode(const T &node) { edgesOf(node) = Edges(); }
    void addEdge(const T &source, const T &target)
    {
        Edges &edges = edgesOf(source);
        if (!edges.known.contains(target)) {
            edges.known.insert(target);
            edges.targets.append(target);
        }
    }
    void addEdges(const T &source, const QList<T> &targets)
    {
        for (const T &target : targets)
            addEdge(source, target);
    }

    QList<T> nodes() const { return m_order; }
    QList<T> edges(const T &node) const { return m_edgeTable.value(node).targets; }

    // Incomplete after a cycle; hasCycle() and cycle() tell then.
    QList<T> sort()
    {
        m_cycleFound = false;
        m_cycleNodes = qMakePair(T(), T());
        QSet<T> visited;
        QList<T> result;
        QSet<T> placed;
        const QList<T> all = nodes();
        for (const T &node : all)
            visit(node, visited, placed, result);
        return result;
    }

    bool hasCycle() const { return m_cycleFound; }
    // The node whose visit began last before the cycle was found, and the node met again.
    QPair<T, T> cycle() const { return m_cycleNodes; }

private:
    struct Frame
    {
        T node;
        QList<T> targets;
        int next = 0;
    };

    // A depth-first visit with its own stack: a dependency chain may be far longer than the
    // thread's stack would allow for one call per step.
    void visit(const T &start, QSet<T> &visited, QSet<T> &placed, QList<T> &result)
    {
        std::vector<Frame> stack;
        const auto enter = [&](const T &node) {
            if (m_cycleFound)
                return;
            if (visited.contains(node)) {
                if (!placed.contains(node)) {
                    m_cycleFound = true;
                    m_cycleNodes.second = node;
                }
                return;
            }
            visited.insert(node);
            m_cycleNodes.first = node;
            stack.push_back(Frame { node, edges(node) });
        };

        enter(start);
        while (!stack.empty()) {
            Frame &top = stack.back();
            if (top.next < top.targets.size()) {
                const T target = top.targets.at(top.next++);
                enter(target);
                continue;
            }
            // After a cycle the remaining targets are skipped but the nodes still entered are
            // placed, as when each step unwinds.
            result.append(top.node);
            placed.insert(top.node);
            stack.pop_back();
        }
    }

    struct Edges
    {
        QList<T> targets; // in the order added
        QSet<T> known;
    };

    Edges &edgesOf(const T &node)
    {
        auto it = m_edgeTable.find(node);
        if (it == m_edgeTable.end()) {
            m_order.append(node);
            it = m_edgeTable.insert(node, Edges());
        }
        return it.value();
    }

    bool m_cycleFound = false;
    QHash<T, Edges> m_edgeTable;
    QList<T> m_order;
    QPair<T, T> m_cycleNodes;
};

} // namespace Nuvex
